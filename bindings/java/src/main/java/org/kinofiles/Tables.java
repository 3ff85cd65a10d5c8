package org.kinofiles;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/** Copies of the library's tables as immutable Java objects; called with the lock held. */
final class Tables {
    private Tables() {}

    static List<MediaFile> files() {
        int n = Native.count();
        List<MediaFile> out = new ArrayList<>(n);
        for (int i = 0; i < n; i++) {
            int m = Native.entryCount(i);
            List<StreamEntry> entries = new ArrayList<>(m);
            for (int e = 0; e < m; e++) {
                entries.add(new StreamEntry(Native.text(Native.entryUri(i, e)),
                        Native.text(Native.entryUrl(i, e)), Native.entryIsActive(i, e) == 1,
                        Native.entryContentSource(i, e)));
            }
            out.add(new MediaFile(Native.text(Native.key(i)), Native.text(Native.filename(i)),
                    Native.text(Native.imdb(i)), Native.text(Native.parentKey(i)),
                    Native.text(Native.path(i)), Native.size(i), Native.season(i),
                    Native.episode(i), Native.durationSeconds(i), Flag.of(Native.isHdr(i)),
                    Flag.of(Native.isHevc(i)), Flag.of(Native.isDolby(i)), Native.subtitleCount(i),
                    Native.text(Native.subtitleLanguages(i)),
                    Native.text(Native.subtitleLanguageTitles(i)), Native.audioChannels(i),
                    Native.videoWidth(i), Native.videoHeight(i),
                    Native.text(Native.extension(i)), Native.text(Native.created(i)),
                    Native.text(Native.recordUpdated(i)), Collections.unmodifiableList(entries),
                    Native.text(Native.fileJson(i))));
        }
        return Collections.unmodifiableList(out);
    }

    static List<Playlist> playlists() {
        int n = Native.playlistCount();
        List<Playlist> out = new ArrayList<>(n);
        for (int i = 0; i < n; i++) {
            int k = Native.playlistImdbCount(i);
            List<String> ids = new ArrayList<>(k);
            for (int j = 0; j < k; j++) ids.add(Native.text(Native.playlistImdb(i, j)));
            out.add(new Playlist(Native.text(Native.playlistKey(i)),
                    Native.text(Native.playlistValue(i)), Native.playlistId(i),
                    Native.text(Native.playlistName(i)), Native.text(Native.playlistLogo(i)),
                    Native.text(Native.playlistOrigin(i)), Collections.unmodifiableList(ids)));
        }
        return Collections.unmodifiableList(out);
    }

    static List<WatchPosition> progress() {
        int n = Native.progressCount();
        List<WatchPosition> out = new ArrayList<>(n);
        for (int i = 0; i < n; i++) {
            out.add(new WatchPosition(Native.text(Native.progressKey(i)), Native.progressValue(i),
                    Native.progressSeason(i), Native.progressEpisode(i), Native.progressSize(i)));
        }
        return Collections.unmodifiableList(out);
    }

    static List<ExternalSubtitle> subtitles() {
        int n = Native.subCount();
        List<ExternalSubtitle> out = new ArrayList<>(n);
        for (int i = 0; i < n; i++) {
            out.add(new ExternalSubtitle(Native.text(Native.subKey(i)),
                    Native.text(Native.subLabel(i)), Native.text(Native.subUri(i)),
                    Native.text(Native.subFilename(i)), Native.subId(i),
                    Native.subIsChild(i) == 1, Native.subParentId(i)));
        }
        return Collections.unmodifiableList(out);
    }

    static List<SessionIndexRow> sessionIndex() {
        int n = Native.sessionixCount();
        List<SessionIndexRow> out = new ArrayList<>(n);
        for (int i = 0; i < n; i++) {
            out.add(new SessionIndexRow(Native.text(Native.sessionixKey(i)),
                    Native.text(Native.sessionixUser(i)), Native.sessionixProfile(i),
                    Native.text(Native.sessionixImdb(i)), Native.sessionixSeason(i),
                    Native.sessionixEpisode(i), Native.sessionixSize(i),
                    Native.text(Native.sessionixSessionkey(i))));
        }
        return Collections.unmodifiableList(out);
    }

    static List<StorageAccount> storages() {
        int n = Native.storageCount();
        List<StorageAccount> out = new ArrayList<>(n);
        for (int i = 0; i < n; i++) {
            out.add(new StorageAccount(Native.text(Native.storageEmail(i)),
                    Native.text(Native.storageName(i)), Native.text(Native.storageId(i)),
                    Native.text(Native.storageState(i)), Native.text(Native.storageType(i)),
                    Native.storageTotal(i), Native.storageUsed(i), Native.storageRemaining(i)));
        }
        return Collections.unmodifiableList(out);
    }

    static List<PlaybackSession> sessions() {
        int n = Native.sessionCount();
        List<PlaybackSession> out = new ArrayList<>(n);
        for (int i = 0; i < n; i++) {
            out.add(new PlaybackSession(Native.text(Native.sessionId(i)),
                    Native.text(Native.sessionCreated(i)), Native.text(Native.sessionValue(i))));
        }
        return Collections.unmodifiableList(out);
    }
}
