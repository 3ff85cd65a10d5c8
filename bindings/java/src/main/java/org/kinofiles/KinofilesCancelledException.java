package org.kinofiles;

import java.util.concurrent.CancellationException;

/**
 * A call was cancelled before it had its answer: its thread was interrupted (while it waited
 * for the library or while its request was on the network), its {@link KinofilesCall} was
 * cancelled, or the library was closed from another thread. The tables of the library are as
 * they were before the call, and an interrupted thread keeps its interrupt flag set.
 *
 * <p>It is a {@link CancellationException}, not a {@link KinofilesException}: a cancelled call
 * is not a failure to report, so a {@code catch (KinofilesException e)} that shows an error
 * does not see it, and a Kotlin coroutine takes it for the cancellation it is.
 */
public final class KinofilesCancelledException extends CancellationException {
    private static final long serialVersionUID = 1L;

    KinofilesCancelledException(String message) {
        super("kinofiles: " + message);
    }
}
