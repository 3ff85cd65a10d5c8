package org.kinofiles;

import org.jetbrains.annotations.NotNull;
import org.jetbrains.annotations.Nullable;

/** One playback session read by id. Immutable: copied inside the call. */
public final class PlaybackSession extends Value {
    private final String id;
    private final String created;
    private final String value;

    PlaybackSession(String id, String created, String value) {
        this.id = id;
        this.created = created;
        this.value = value;
    }

    /** @return the session id; null when the answer had none */
    public @Nullable String id() { return id; }
    /** @return creation time text as sent */
    public @Nullable String created() { return created; }
    /** @return the value text, one '0' or '1' per part watched */
    public @Nullable String value() { return value; }

    /**
     * Part k of the value.
     *
     * @param k the part, from 0
     * @return 1 for '1', 0 for '0', -1 for any other character or k past the end
     */
    public int bit(int k) {
        if (value == null || k < 0 || k >= value.length()) return -1;
        char c = value.charAt(k);
        return c == '1' ? 1 : c == '0' ? 0 : -1;
    }

    @Override
    Object[] fields() {
        return new Object[] {id, created, value};
    }
}
