package org.kinofiles;

import java.util.List;
import org.jetbrains.annotations.NotNull;
import org.jetbrains.annotations.Nullable;

/** One playlist row. Immutable: copied inside the call that returned it. */
public final class Playlist extends Value {
    private final String key;
    private final String value;
    private final long id;
    private final String name;
    private final String logo;
    private final String origin;
    private final List<String> imdbIds;

    Playlist(String key, String value, long id, String name, String logo, String origin,
            List<String> imdbIds) {
        this.key = key;
        this.value = value;
        this.id = id;
        this.name = name;
        this.logo = logo;
        this.origin = origin;
        this.imdbIds = imdbIds;
    }

    /** @return the row key; null when the answer had none */
    public @Nullable String key() { return key; }
    /** @return the row's raw value text */
    public @Nullable String value() { return value; }
    /** @return the playlist id: 0 when its value has none, -1 when the value is not a JSON object */
    public long id() { return id; }
    /** @return name; null when none */
    public @Nullable String name() { return name; }
    /** @return logo path; null when none */
    public @Nullable String logo() { return logo; }
    /** @return country of origin; null when none */
    public @Nullable String origin() { return origin; }
    /** @return the IMDb ids of the playlist, in order; an unmodifiable list */
    public @NotNull List<String> imdbIds() { return imdbIds; }

    @Override
    Object[] fields() {
        return new Object[] {key, value, id, name, logo, origin, imdbIds};
    }
}
