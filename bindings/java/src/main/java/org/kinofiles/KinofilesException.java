package org.kinofiles;

/**
 * A call of the library failed: the result code, the library's own message and the HTTP
 * status of the last request that reached the transport (0 when none did).
 *
 * <p>Unchecked, because most codes mean a fault in the calling code (an invalid argument,
 * a write while disarmed, no transport installed) that a catch block cannot mend, and
 * because Kotlin callers and lambdas would gain nothing from a checked one. The codes that
 * an app does handle, {@link ResultCode#NOT_FOUND} and {@link ResultCode#TRANSPORT} above
 * all, are documented on every method that can raise them.
 */
public final class KinofilesException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    /** What failed. */
    private final ResultCode code;
    /** The library's message. */
    private final String libraryMessage;
    /** The last HTTP status, or 0. */
    private final long httpStatus;

    KinofilesException(ResultCode code, String libraryMessage, long httpStatus) {
        super(code + ": " + libraryMessage);
        this.code = code;
        this.libraryMessage = libraryMessage;
        this.httpStatus = httpStatus;
    }

    /** @return what failed */
    public ResultCode code() {
        return code;
    }

    /** @return the library's message, e.g. "HTTP 500" or "transport: ..."; never null */
    public String libraryMessage() {
        return libraryMessage;
    }

    /** @return the status of the last request that reached the transport; 0 when none did */
    public long httpStatus() {
        return httpStatus;
    }
}
