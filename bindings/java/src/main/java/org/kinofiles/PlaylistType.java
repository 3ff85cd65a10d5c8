package org.kinofiles;

/** The three kinds of playlists the back end keeps. */
public enum PlaylistType {
    /** The production companies' playlists. */
    PRODUCTION("Production"),
    /** Playlists of movies. */
    MOVIES("Movies"),
    /** Playlists of series. */
    SERIES("Series");

    final String wire;

    PlaylistType(String wire) {
        this.wire = wire;
    }
}
