package org.kinofiles;

import java.util.List;
import org.jetbrains.annotations.NotNull;
import org.jetbrains.annotations.Nullable;

/**
 * One playable file of a title with its facts and streaming entries. Immutable: copied out of
 * the library's table inside the call that returned it. Texts are null where the answer had
 * none; a flag is {@link Flag#UNKNOWN} where the file has not been probed.
 */
public final class MediaFile extends Value {
    private final String key;
    private final String filename;
    private final String imdbId;
    private final String parentKey;
    private final String path;
    private final long size;
    private final int season;
    private final int episode;
    private final long durationSeconds;
    private final Flag hdr;
    private final Flag hevc;
    private final Flag dolby;
    private final int subtitleCount;
    private final String subtitleLanguages;
    private final String subtitleLanguageTitles;
    private final int audioChannels;
    private final int videoWidth;
    private final int videoHeight;
    private final String extension;
    private final String created;
    private final String updated;
    private final List<StreamEntry> entries;
    private final String json;

    MediaFile(String key, String filename, String imdbId, String parentKey, String path, long size,
            int season, int episode, long durationSeconds, Flag hdr, Flag hevc, Flag dolby, int subtitleCount, String subtitleLanguages,
            String subtitleLanguageTitles, int audioChannels, int videoWidth, int videoHeight,
            String extension, String created, String updated, List<StreamEntry> entries,
            String json) {
        this.key = key;
        this.filename = filename;
        this.imdbId = imdbId;
        this.parentKey = parentKey;
        this.path = path;
        this.size = size;
        this.season = season;
        this.episode = episode;
        this.durationSeconds = durationSeconds;
        this.hdr = hdr;
        this.hevc = hevc;
        this.dolby = dolby;
        this.subtitleCount = subtitleCount;
        this.subtitleLanguages = subtitleLanguages;
        this.subtitleLanguageTitles = subtitleLanguageTitles;
        this.audioChannels = audioChannels;
        this.videoWidth = videoWidth;
        this.videoHeight = videoHeight;
        this.extension = extension;
        this.created = created;
        this.updated = updated;
        this.entries = entries;
        this.json = json;
    }

    /** @return the file key, which names the file on the back end; null when the answer had none */
    public @Nullable String key() { return key; }
    /** @return the file name; null when the answer had none */
    public @Nullable String filename() { return filename; }
    /** @return the IMDb id of the title; null when the answer had none */
    public @Nullable String imdbId() { return imdbId; }
    /** @return the key of the folder or release the file belongs to; null when none */
    public @Nullable String parentKey() { return parentKey; }
    /** @return the path of the file on its storage; null when the answer had none */
    public @Nullable String path() { return path; }
    /** @return size in bytes; 0 when unknown */
    public long size() { return size; }
    /** @return season; -1 for a movie or when unknown */
    public int season() { return season; }
    /** @return episode; -1 for a movie or when unknown */
    public int episode() { return episode; }
    /** @return duration in seconds; 0 when unknown */
    public long durationSeconds() { return durationSeconds; }
    /** @return HDR video: YES, NO or UNKNOWN (not probed) */
    public @NotNull Flag hdr() { return hdr; }
    /** @return HEVC video: YES, NO or UNKNOWN (not probed) */
    public @NotNull Flag hevc() { return hevc; }
    /** @return Dolby Atmos sound: YES, NO or UNKNOWN (not probed) */
    public @NotNull Flag dolby() { return dolby; }
    /** @return the number of embedded subtitle tracks; 0 when unknown */
    public int subtitleCount() { return subtitleCount; }
    /** @return subtitle languages as the back end lists them ("en,ru"); null when absent */
    public @Nullable String subtitleLanguages() { return subtitleLanguages; }
    /** @return the titles of the subtitle tracks as the back end lists them; null when absent */
    public @Nullable String subtitleLanguageTitles() { return subtitleLanguageTitles; }
    /** @return the audio channels of the main track (2 stereo, 6 for 5.1); 0 when unknown (not probed) */
    public int audioChannels() { return audioChannels; }
    /** @return the video width in pixels; 0 when unknown (not probed) */
    public int videoWidth() { return videoWidth; }
    /** @return the video height in pixels; 0 when unknown (not probed) */
    public int videoHeight() { return videoHeight; }
    /** @return the file name extension without the dot ("mkv"); null when absent */
    public @Nullable String extension() { return extension; }
    /** @return creation time text as sent */
    public @Nullable String created() { return created; }
    /** @return last update time text as sent */
    public @Nullable String updated() { return updated; }
    /** @return the streaming entries, in the answer's order; an unmodifiable list */
    public @NotNull List<StreamEntry> entries() { return entries; }
    /** @return the whole JSON object of the file as compact text; null when over 16383 characters */
    public @Nullable String json() { return json; }

    @Override
    Object[] fields() {
        return new Object[] {key, filename, imdbId, parentKey, path, size, season, episode,
                durationSeconds, hdr, hevc, dolby, subtitleCount, subtitleLanguages,
                subtitleLanguageTitles, audioChannels, videoWidth, videoHeight, extension,
                created, updated, entries, json};
    }
}
