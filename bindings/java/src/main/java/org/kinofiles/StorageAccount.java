package org.kinofiles;

import org.jetbrains.annotations.NotNull;
import org.jetbrains.annotations.Nullable;

/** One storage account behind the catalogue. Immutable: copied inside the call. */
public final class StorageAccount extends Value {
    private final String email;
    private final String name;
    private final String driveId;
    private final String state;
    private final String type;
    private final long total;
    private final long used;
    private final long remaining;

    StorageAccount(String email, String name, String driveId, String state, String type,
            long total, long used, long remaining) {
        this.email = email;
        this.name = name;
        this.driveId = driveId;
        this.state = state;
        this.type = type;
        this.total = total;
        this.used = used;
        this.remaining = remaining;
    }

    /** @return the owner's email; null when absent */
    public @Nullable String email() { return email; }
    /** @return the owner's display name; null when absent */
    public @Nullable String name() { return name; }
    /** @return the drive id; null when absent */
    public @Nullable String driveId() { return driveId; }
    /** @return quota state ("normal", "nearing", ...); null when absent */
    public @Nullable String state() { return state; }
    /** @return drive type ("business", "personal"); null when absent */
    public @Nullable String type() { return type; }
    /** @return quota in bytes; 0 when absent */
    public long totalBytes() { return total; }
    /** @return bytes used; 0 when absent */
    public long usedBytes() { return used; }
    /** @return bytes left; 0 when absent */
    public long remainingBytes() { return remaining; }

    @Override
    Object[] fields() {
        return new Object[] {email, name, driveId, state, type, total, used, remaining};
    }
}
