package org.kinofiles;

/** A fact of a file that the back end may not have probed: yes, no, or not known. */
public enum Flag {
    /** The file has it. */
    YES,
    /** The file does not have it. */
    NO,
    /** The file has not been probed for it. */
    UNKNOWN;

    static Flag of(int v) {
        return v < 0 ? UNKNOWN : v == 1 ? YES : NO;
    }
}
