package org.kinofiles;

/**
 * The cancellation state of one call: cancelled on request ({@link KinofilesCall#cancel()},
 * a close from another thread) or when the thread that runs it is interrupted.
 */
final class CallToken {
    /** The token of the {@link KinofilesCall} that the current thread executes, if any. */
    static final ThreadLocal<CallToken> CURRENT = new ThreadLocal<>();

    private volatile Thread thread;
    private volatile boolean cancelled;

    CallToken(Thread thread) {
        this.thread = thread;
    }

    /** The token for a call starting on the current thread. */
    static CallToken forThisCall() {
        CallToken t = CURRENT.get();
        return t != null ? t : new CallToken(Thread.currentThread());
    }

    void runsOn(Thread t) {
        thread = t;
    }

    void cancel() {
        cancelled = true;
    }

    /** Whether the call should give up: cancelled, or its thread interrupted. */
    boolean isCancelled() {
        if (cancelled) return true;
        Thread t = thread;
        return t != null && t.isInterrupted();
    }

    /** Whether cancel() was called (an interrupt aside). */
    boolean cancelRequested() {
        return cancelled;
    }
}
