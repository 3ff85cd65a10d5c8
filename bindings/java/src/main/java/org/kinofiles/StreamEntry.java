package org.kinofiles;

import org.jetbrains.annotations.NotNull;
import org.jetbrains.annotations.Nullable;

/** One streaming entry of a {@link MediaFile}: where it plays from. Immutable. */
public final class StreamEntry extends Value {
    private final String uri;
    private final String url;
    private final boolean active;
    private final int contentSource;

    StreamEntry(String uri, String url, boolean active, int contentSource) {
        this.uri = uri;
        this.url = url;
        this.active = active;
        this.contentSource = contentSource;
    }

    /** @return the entry's URI; null when the answer had none */
    public @Nullable String uri() {
        return uri;
    }

    /** @return the entry's URL; null when the answer had none */
    public @Nullable String url() {
        return url;
    }

    /** @return whether the entry is active */
    public boolean isActive() {
        return active;
    }

    /** @return the content source number; -1 when the answer had none */
    public int contentSource() {
        return contentSource;
    }

    @Override
    Object[] fields() {
        return new Object[] {uri, url, active, contentSource};
    }
}
