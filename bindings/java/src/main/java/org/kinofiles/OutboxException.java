package org.kinofiles;

import org.jetbrains.annotations.NotNull;

/**
 * A failure of the outbox's own database: it is not open, cannot be read or written, the disk
 * is full, it is read-only, or the file is not an outbox of this version. Failures that the
 * library reports (an argument, memory, a refusal of the back end) raise
 * {@link KinofilesException} instead.
 */
public final class OutboxException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    /** What went wrong, by the outbox's result code. */
    public enum Kind {
        /** No outbox is open (closed, or another {@link Outbox} was opened since). */
        CLOSED(101),
        /** The file cannot be opened, read or written (an I/O error, locked elsewhere). */
        STORAGE(102),
        /** The disk or the file-size limit is full. */
        FULL(103),
        /** The file or its directory cannot be written. */
        READONLY(104),
        /** Not an outbox of this version: not a database, damaged, or a newer schema. */
        FORMAT(105);

        private final int value;

        Kind(int value) {
            this.value = value;
        }

        /**
         * The number the C interface uses.
         *
         * @return the outbox's result code
         */
        public int value() {
            return value;
        }

        static Kind of(int value) {
            for (Kind k : values()) {
                if (k.value == value) return k;
            }
            return null;
        }
    }

    /** What went wrong. */
    private final Kind kind;
    /** The outbox's message. */
    private final String outboxMessage;

    OutboxException(Kind kind, String outboxMessage) {
        super(kind + ": " + outboxMessage);
        this.kind = kind;
        this.outboxMessage = outboxMessage;
    }

    /**
     * What went wrong.
     *
     * @return the kind of failure
     */
    public @NotNull Kind kind() {
        return kind;
    }

    /**
     * The outbox's message, as kinofiles_outbox_last_error() gave it.
     *
     * @return the message
     */
    public @NotNull String outboxMessage() {
        return outboxMessage;
    }
}
