package org.kinofiles;

import java.util.concurrent.Executor;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.ThreadFactory;
import java.util.concurrent.ThreadPoolExecutor;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * One call of the library that can run on the calling thread ({@link #execute()}) or on an
 * executor ({@link #enqueue}), once, and be cancelled from any thread ({@link #cancel()}): the
 * call then ends with {@link KinofilesCancelledException} while it waits for the library or
 * while its request is on the network, and its callback hears of it as a failure.
 *
 * <pre>{@code
 * KinofilesCall<List<MediaFile>> c = KinofilesCall.of(kf, k -> k.filesByImdb("tt0944947"));
 * c.enqueue(new KinofilesCall.Callback<List<MediaFile>>() {
 *     public void onResult(List<MediaFile> files) { ... }       // on the executor's thread
 *     public void onFailure(RuntimeException e) { ... }
 * });
 * c.cancel();                                                  // e.g. in onDestroy
 * }</pre>
 *
 * @param <T> what the call returns
 */
public final class KinofilesCall<T> {
    /**
     * The work of a call: one or more calls on the given library.
     *
     * @param <T> what it returns
     */
    public interface Operation<T> {
        /**
         * Runs the work.
         *
         * @param api the library the call was made for
         * @return the result
         */
        T run(KinofilesApi api);
    }

    /**
     * Hears how an enqueued call ended, on the thread of the executor that ran it.
     *
     * @param <T> what the call returns
     */
    public interface Callback<T> {
        /**
         * The call returned.
         *
         * @param result what it returned
         */
        void onResult(T result);

        /**
         * The call threw: a {@link KinofilesException}, a {@link KinofilesCancelledException}
         * once cancelled, an {@link IllegalArgumentException} or {@link IllegalStateException}.
         *
         * @param failure what it threw
         */
        void onFailure(RuntimeException failure);
    }

    private static final AtomicInteger THREADS = new AtomicInteger();
    private static volatile Executor defaultExecutor;

    private final KinofilesApi api;
    private final Operation<T> operation;
    private final CallToken token = new CallToken(null);
    private final AtomicBoolean started = new AtomicBoolean();

    private KinofilesCall(KinofilesApi api, Operation<T> operation) {
        this.api = api;
        this.operation = operation;
    }

    /**
     * A call of {@code operation} on {@code api}, not started yet.
     *
     * @param api the library, or a fake of it in a test
     * @param operation the work
     * @param <T> what the work returns
     * @return the call
     */
    public static <T> KinofilesCall<T> of(KinofilesApi api, Operation<T> operation) {
        if (api == null || operation == null) throw new NullPointerException("api, operation");
        return new KinofilesCall<>(api, operation);
    }

    /**
     * Runs the call on this thread and returns its result.
     *
     * @return the result
     * @throws KinofilesCancelledException once cancelled (or this thread interrupted)
     * @throws IllegalStateException when the call was started before
     */
    public T execute() {
        if (!started.compareAndSet(false, true)) {
            throw new IllegalStateException("kinofiles: a call runs once");
        }
        CallToken outer = CallToken.CURRENT.get();
        token.runsOn(Thread.currentThread());
        CallToken.CURRENT.set(token);
        try {
            if (token.isCancelled()) {
                throw new KinofilesCancelledException("the call was cancelled");
            }
            return operation.run(api);
        } finally {
            token.runsOn(null);
            if (outer == null) CallToken.CURRENT.remove();
            else CallToken.CURRENT.set(outer);
        }
    }

    /**
     * Runs the call on the binding's own executor (up to 16 daemon threads, which end when idle)
     * and reports to {@code callback} there.
     *
     * @param callback hears the result or the failure
     */
    public void enqueue(Callback<? super T> callback) {
        enqueue(defaultExecutor(), callback);
    }

    /**
     * Runs the call on {@code executor} and reports to {@code callback} there.
     *
     * @param executor where the call runs
     * @param callback hears the result or the failure
     * @throws IllegalStateException when the call was started before
     */
    public void enqueue(Executor executor, Callback<? super T> callback) {
        if (executor == null || callback == null) throw new NullPointerException("callback");
        if (started.get()) throw new IllegalStateException("kinofiles: a call runs once");
        executor.execute(() -> {
            T result;
            try {
                result = execute();
            } catch (RuntimeException e) {
                callback.onFailure(e);
                return;
            }
            callback.onResult(result);
        });
    }

    /**
     * Cancels the call: before it starts, it will not run; while it runs, it ends with
     * {@link KinofilesCancelledException} once its wait or its request is stopped. Never waits;
     * cancelling again, or after the end, does nothing.
     */
    public void cancel() {
        token.cancel();
    }

    /**
     * Whether {@link #cancel()} was called.
     *
     * @return true once cancelled
     */
    public boolean isCancelled() {
        return token.cancelRequested();
    }

    private static Executor defaultExecutor() {
        Executor e = defaultExecutor;
        if (e != null) return e;
        synchronized (KinofilesCall.class) {
            if (defaultExecutor == null) {
                ThreadFactory f = r -> {
                    Thread t = new Thread(r, "kinofiles-call-" + THREADS.incrementAndGet());
                    t.setDaemon(true);
                    return t;
                };
                ThreadPoolExecutor pool = new ThreadPoolExecutor(16, 16, 30, TimeUnit.SECONDS,
                        new LinkedBlockingQueue<Runnable>(), f);
                pool.allowCoreThreadTimeOut(true);
                defaultExecutor = pool;
            }
            return defaultExecutor;
        }
    }
}
