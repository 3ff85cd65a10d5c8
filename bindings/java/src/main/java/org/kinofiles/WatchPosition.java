package org.kinofiles;

import org.jetbrains.annotations.NotNull;
import org.jetbrains.annotations.Nullable;

/** One saved watch position. Immutable: copied inside the call that returned it. */
public final class WatchPosition extends Value {
    private final String key;
    private final double fraction;
    private final int season;
    private final int episode;
    private final long fileSize;

    WatchPosition(String key, double fraction, int season, int episode, long fileSize) {
        this.key = key;
        this.fraction = fraction;
        this.season = season;
        this.episode = episode;
        this.fileSize = fileSize;
    }

    /** @return the row key, which names user, profile, title, episode and file size */
    public @Nullable String key() { return key; }
    /** @return the watched fraction, 0 to 1 */
    public double fraction() { return fraction; }
    /** @return season; -1 for a movie */
    public int season() { return season; }
    /** @return episode; -1 for a movie */
    public int episode() { return episode; }
    /** @return the size of the file the position belongs to (the key's last number) */
    public long fileSize() { return fileSize; }

    @Override
    Object[] fields() {
        return new Object[] {key, fraction, season, episode, fileSize};
    }
}
