package org.kinofiles;

/** The three kinds of playlists the back end keeps. */
public enum PlaylistType {
    PRODUCTION("Production"),
    MOVIES("Movies"),
    SERIES("Series");

    final String wire;

    PlaylistType(String wire) {
        this.wire = wire;
    }
}
