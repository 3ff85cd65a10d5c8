package org.kinofiles;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * Copies of the library's tables as immutable Java objects; called with the lock held. Each
 * table crosses from the glue in one native call as a packed byte array (little-endian
 * integers, texts as a length, -1 for none, and UTF-8 bytes), read here.
 */
final class Tables {
    private Tables() {}

    /** Reads one packed table front to back. */
    static final class Unpack {
        private final byte[] b;
        private int at;

        Unpack(byte[] b) {
            this.b = b;
        }

        int i32() {
            int v = (b[at] & 0xff) | (b[at + 1] & 0xff) << 8 | (b[at + 2] & 0xff) << 16
                    | (b[at + 3] & 0xff) << 24;
            at += 4;
            return v;
        }

        long i64() {
            long lo = i32() & 0xffffffffL;
            long hi = i32() & 0xffffffffL;
            return lo | hi << 32;
        }

        double f64() {
            return Double.longBitsToDouble(i64());
        }

        String text() {
            int n = i32();
            if (n < 0) return null;
            String s = new String(b, at, n, StandardCharsets.UTF_8);
            at += n;
            return s;
        }
    }

    static List<MediaFile> files() {
        Unpack u = new Unpack(Native.packFiles());
        int n = u.i32();
        List<MediaFile> out = new ArrayList<>(n);
        for (int i = 0; i < n; i++) {
            String key = u.text(), filename = u.text(), imdb = u.text(), parent = u.text(),
                   path = u.text();
            long size = u.i64();
            int season = u.i32(), episode = u.i32();
            long duration = u.i64();
            Flag hdr = Flag.of(u.i32()), hevc = Flag.of(u.i32()), dolby = Flag.of(u.i32());
            int subtitles = u.i32();
            String languages = u.text(), languageTitles = u.text();
            int channels = u.i32(), width = u.i32(), height = u.i32();
            String extension = u.text(), created = u.text(), updated = u.text();
            int m = u.i32();
            List<StreamEntry> entries = new ArrayList<>(m);
            for (int e = 0; e < m; e++) {
                entries.add(new StreamEntry(u.text(), u.text(), u.i32() == 1, u.i32()));
            }
            out.add(new MediaFile(key, filename, imdb, parent, path, size, season, episode,
                    duration, hdr, hevc, dolby, subtitles, languages, languageTitles, channels,
                    width, height, extension, created, updated,
                    Collections.unmodifiableList(entries), u.text()));
        }
        return Collections.unmodifiableList(out);
    }

    static List<Playlist> playlists() {
        Unpack u = new Unpack(Native.packPlaylists());
        int n = u.i32();
        List<Playlist> out = new ArrayList<>(n);
        for (int i = 0; i < n; i++) {
            String key = u.text(), value = u.text();
            long id = u.i64();
            String name = u.text(), logo = u.text(), origin = u.text();
            int k = u.i32();
            List<String> ids = new ArrayList<>(k);
            for (int j = 0; j < k; j++) ids.add(u.text());
            out.add(new Playlist(key, value, id, name, logo, origin,
                    Collections.unmodifiableList(ids)));
        }
        return Collections.unmodifiableList(out);
    }

    static List<WatchPosition> progress() {
        Unpack u = new Unpack(Native.packProgress());
        int n = u.i32();
        List<WatchPosition> out = new ArrayList<>(n);
        for (int i = 0; i < n; i++) {
            out.add(new WatchPosition(u.text(), u.f64(), u.i32(), u.i32(), u.i64()));
        }
        return Collections.unmodifiableList(out);
    }

    static List<ExternalSubtitle> subtitles() {
        Unpack u = new Unpack(Native.packSubtitles());
        int n = u.i32();
        List<ExternalSubtitle> out = new ArrayList<>(n);
        for (int i = 0; i < n; i++) {
            out.add(new ExternalSubtitle(u.text(), u.text(), u.text(), u.text(), u.i64(),
                    u.i32() == 1, u.i64()));
        }
        return Collections.unmodifiableList(out);
    }

    static List<SessionIndexRow> sessionIndex() {
        Unpack u = new Unpack(Native.packSessionIndex());
        int n = u.i32();
        List<SessionIndexRow> out = new ArrayList<>(n);
        for (int i = 0; i < n; i++) {
            out.add(new SessionIndexRow(u.text(), u.text(), u.i32(), u.text(), u.i32(), u.i32(),
                    u.i64(), u.text()));
        }
        return Collections.unmodifiableList(out);
    }

    static List<StorageAccount> storages() {
        Unpack u = new Unpack(Native.packStorages());
        int n = u.i32();
        List<StorageAccount> out = new ArrayList<>(n);
        for (int i = 0; i < n; i++) {
            out.add(new StorageAccount(u.text(), u.text(), u.text(), u.text(), u.text(), u.i64(),
                    u.i64(), u.i64()));
        }
        return Collections.unmodifiableList(out);
    }

    static List<PlaybackSession> sessions() {
        Unpack u = new Unpack(Native.packSessions());
        int n = u.i32();
        List<PlaybackSession> out = new ArrayList<>(n);
        for (int i = 0; i < n; i++) {
            out.add(new PlaybackSession(u.text(), u.text(), u.text()));
        }
        return Collections.unmodifiableList(out);
    }
}
