package org.kinofiles;

import java.nio.charset.StandardCharsets;

/**
 * The entry points of libkinofiles_jni.so, one per C function, and the Java half of the
 * transport bridge. Texts cross as UTF-8 byte arrays (NUL-terminated on the way in), never
 * as JNI's modified UTF-8, so every text the library holds arrives unchanged. Every method
 * here is called with {@link Kinofiles#LOCK} held, except the receive* ones, which run
 * inside an exchange that a locked call started, and version and stableHash, which touch no
 * state of the library.
 */
final class Native {
    static {
        String path = System.getProperty("kinofiles.jni.library");
        if (path != null && !path.isEmpty()) {
            System.load(path);
        } else {
            System.loadLibrary("kinofiles_jni");
        }
    }

    private Native() {}

    /** The library's version text, read once: it never changes. */
    static final String VERSION = text(version());

    /** Forces the glue to load; the static block does the work. */
    static void load() {}

    /**
     * A NUL-terminated UTF-8 copy of an argument for the C side; null for null. A text the C
     * side would not see whole is refused: one holding U+0000 (C reads up to the first NUL) or
     * an unpaired surrogate (which has no UTF-8 form).
     *
     * @throws IllegalArgumentException naming the parameter {@code name}
     */
    static byte[] cText(String name, String s) {
        checkText(name, s);
        return cText(s);
    }

    /** Refuses a text holding U+0000 or an unpaired surrogate; null passes. */
    static void checkText(String name, String s) {
        if (s == null) return;
        int n = s.length();
        for (int i = 0; i < n; i++) {
            char c = s.charAt(i);
            if (c == 0) {
                throw new IllegalArgumentException(
                        "kinofiles: " + name + " holds U+0000 at index " + i);
            }
            if (Character.isHighSurrogate(c) && i + 1 < n
                    && Character.isLowSurrogate(s.charAt(i + 1))) {
                i++;
            } else if (Character.isHighSurrogate(c) || Character.isLowSurrogate(c)) {
                throw new IllegalArgumentException("kinofiles: " + name
                        + " holds an unpaired surrogate at index " + i + " (not UTF-16)");
            }
        }
    }

    /**
     * A NUL-terminated UTF-8 copy of a text of the binding's own (a message) for the C side;
     * null for null. Unchecked: what does not cross whole is the message's loss only.
     */
    static byte[] cText(String s) {
        if (s == null) return null;
        byte[] b = s.getBytes(StandardCharsets.UTF_8);
        byte[] c = new byte[b.length + 1];
        System.arraycopy(b, 0, c, 0, b.length);
        return c;
    }

    /** The text of UTF-8 bytes from the C side; null for null. */
    static String text(byte[] b) {
        return b == null ? null : new String(b, StandardCharsets.UTF_8);
    }

    /**
     * The thread running a transport's exchange, so that a call back into the facade from it
     * is refused; null while none runs.
     */
    static volatile Thread exchangeThread;

    /** An Error a transport raised, rethrown once the native call has unwound; with LOCK. */
    private static Error transportError;

    static Error takeTransportError() {
        Error e = transportError;
        transportError = null;
        return e;
    }

    /**
     * Runs one exchange of the installed Java transport for the glue; handle is the glue's
     * record of the C request. Null when an answer was delivered, else the text of the
     * transport error as UTF-8. An Exception of the transport is a transport error; an Error
     * is one too for the library, and is then rethrown to the caller of the facade.
     */
    static byte[] exchange(HttpTransport transport, HttpRequest request, long handle) {
        // The call in flight is this exchange's caller only when this thread holds the lock (a
        // thread of the library's own that runs a request has no call of the facade to cancel).
        CallToken token = Kinofiles.LOCK.isHeldByCurrentThread() ? Kinofiles.flight : null;
        HttpReceiver receiver = new HttpReceiver(HttpReceiver.toLibrary(handle), token);
        exchangeThread = Thread.currentThread();
        try {
            transport.exchange(request, receiver);
        } catch (Exception e) {
            if (receiver.isCancelled()) return cText("cancelled: " + describeText(e));
            return describe(e);
        } catch (Error e) {
            if (transportError == null) transportError = e;
            return describe(e);
        } finally {
            receiver.finish();
            exchangeThread = null;
        }
        if (receiver.isCancelled()) return cText("cancelled");
        if (receiver.stopped()) return cText("transfer stopped by the receiver");
        if (!receiver.statusSeen()) return cText("the transport reported no status");
        return null;
    }

    private static byte[] describe(Throwable t) {
        return cText(describeText(t));
    }

    private static String describeText(Throwable t) {
        String m = t.getMessage();
        String name = t.getClass().getName();
        return m == null || m.isEmpty() ? name : name + ": " + m;
    }

    // ---- the transport bridge --------------------------------------------------------------

    static native boolean receiveStatus(long handle, int code);
    static native boolean receiveHeader(long handle, byte[] name, byte[] value);
    static native boolean receiveBody(long handle, byte[] data, int off, int len);
    /** Installs t as the library's transport (the glue keeps a global reference). 0 or 1. */
    static native int useTransport(HttpTransport t);

    // ---- frame, configuration, cache control, hash -----------------------------------------

    static native byte[] version();
    static native int setHost(byte[] host);
    static native byte[] lastError();
    static native long lastHttpCode();
    static native void shutdown();
    static native void cacheSetTtl(int files, int kv, int sessions);
    static native void cacheClear();
    static native int cacheInvalidate(byte[] what, byte[] key);
    static native int cacheHas(byte[] what);
    static native long stableHash(byte[] utf8);

    // ---- whole tables, one call each (read by Tables.Unpack) ------------------------------

    static native byte[] packFiles();
    static native byte[] packPlaylists();
    static native byte[] packProgress();
    static native byte[] packSubtitles();
    static native byte[] packSessionIndex();
    static native byte[] packStorages();
    static native byte[] packSessions();

    // ---- files ----------------------------------------------------------------------------

    static native int getByImdb(byte[] imdb, int season, int episode);
    static native int getByKeys(byte[][] keys);
    static native int isPlayable(byte[] imdb, int season, int episode);

    // ---- playlists ------------------------------------------------------------------------

    static native int getPlaylists(byte[] type);

    // ---- watch progress -------------------------------------------------------------------

    static native int getProgress(byte[] user, int profile, byte[] imdb);

    // ---- external subtitles ---------------------------------------------------------------

    static native int getExternalSubtitles(byte[] imdb, int season, int episode);

    // ---- playback session index -----------------------------------------------------------

    static native int getSessionIndex(byte[] user);

    // ---- storage accounts -----------------------------------------------------------------

    static native int getStorages();

    // ---- playback sessions ----------------------------------------------------------------

    static native int getPlaybackSessions(byte[] ids);

    // ---- writes ---------------------------------------------------------------------------

    static native int armWrites(int arm);
    static native int writesArmed();
    static native int saveProgress(byte[] user, int profile, byte[] imdb, int season,
            int episode, long size, double positionS, double durationS);
    static native int updatePlaybackSession(byte[] key, byte[] base64, byte[] position,
            byte[] duration);
    static native int downloadMagnet(byte[] user, byte[] magnet, byte[] storageId,
            byte[] downloaderId, byte[] extension, byte[] tkey);

    // ---- offline corpus backend -----------------------------------------------------------

    /** Installs the offline backend as the transport and lets go of a Java transport. */
    static native int useFake();
    static native int fakeCorpus(byte[] dir);
    static native int fakeMode(int mode);
    static native long fakeCalls();
    static native long fakeFailCount();
    static native byte[] fakeLastUrl();
    static native void fakeReset();
}
