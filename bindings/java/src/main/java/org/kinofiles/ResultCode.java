package org.kinofiles;

/** The library's failure codes, as {@link KinofilesException#code()} carries them. */
public enum ResultCode {
    /** The request failed on its way (no answer), or no transport could be installed. */
    TRANSPORT(1),
    /** The back end answered with a status outside 200..299 that has no closer code. */
    HTTP(2),
    /** The body is not JSON, or its root has the wrong kind. */
    PARSE(3),
    /** An empty body, or an answer without items. */
    EMPTY(4),
    /** The back end answered 404. */
    NOT_FOUND(5),
    /** An argument failed validation; nothing was sent. */
    INVALID_ARG(6),
    /** No transport is installed. */
    NO_IO(7),
    /** Memory ran out inside the library. */
    OOM(8),
    /** A write was called while writes are disarmed; nothing was sent. */
    NOT_ARMED(9);

    private final int value;

    ResultCode(int value) {
        this.value = value;
    }

    /** @return the number the C interface uses for this code */
    public int value() {
        return value;
    }

    /**
     * The code for a number of the C interface.
     *
     * @param value the number
     * @return the code; null for 0 (success) and unknown numbers
     */
    public static ResultCode of(int value) {
        for (ResultCode c : values()) {
            if (c.value == value) return c;
        }
        return null;
    }
}
