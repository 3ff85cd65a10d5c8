package org.kinofiles;

import java.nio.charset.StandardCharsets;

/**
 * The entry points of libkinofiles_outbox_jni.so, one per C function of the outbox. Texts
 * cross as UTF-8 byte arrays (NUL-terminated on the way in, made and checked by
 * {@link Native#cText(String, String)}). Every method is called with {@link Kinofiles#LOCK}
 * held, inside {@link Kinofiles#call}.
 */
final class OutboxNative {
    static {
        String path = System.getProperty("kinofiles.outbox.jni.library");
        if (path != null && !path.isEmpty()) {
            System.load(path);
        } else {
            System.loadLibrary("kinofiles_outbox_jni");
        }
    }

    private OutboxNative() {}

    static String text(byte[] b) {
        return b == null ? null : new String(b, StandardCharsets.UTF_8);
    }

    static native int open(byte[] path);
    static native void close();
    static native int saveProgress(byte[] userId, int profileId, byte[] imdbId, int season,
            int episode, long size, double positionSeconds, double durationSeconds);
    static native int flush(int max);
    static native int pending();
    static native int setOffline(int offline);
    static native int offline();
    /** Reads a list into the outbox; the count or a negative result code. */
    static native int list(int which);
    /** The list read last, every entry copied in this one call. */
    static native OutboxEntry[] entries();
    static native int dropDead(long id);
    static native int dropAllDead();
    static native byte[] lastError();
    /** The library's last HTTP status. */
    static native long lastHttpCode();
}
