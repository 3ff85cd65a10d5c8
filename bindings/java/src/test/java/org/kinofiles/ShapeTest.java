package org.kinofiles;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.lang.reflect.Proxy;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import org.junit.jupiter.api.Test;

/**
 * What Java and Kotlin callers rely on: one instance per process however it is reached, lists
 * for "nothing there", arguments refused rather than bent, the facade behind one interface,
 * and a transport's Error reaching the caller as itself.
 */
class ShapeTest {
    @Test
    void aDroppedInstanceDoesNotBlockTheNextOpen() {
        Kinofiles first = Kinofiles.open();
        first.useOfflineCorpus(Support.corpus());
        first = null; // dropped without close, as an Activity that is recreated does
        Kinofiles again = Kinofiles.open();
        assertEquals(1, again.filesByImdb("tt0111161").size());
        assertTrue(again == Kinofiles.shared());
        again.close();
        Kinofiles next = Kinofiles.shared();
        assertTrue(next != again && !next.isClosed());
        next.close();
    }

    @Test
    void listsForNothingThereAndRefusedEpisodeNumbers() {
        try (Kinofiles k = Support.onCorpus()) {
            assertEquals(Collections.emptyList(), k.filesByImdb("tt0944947", 99, 1));
            assertEquals(Collections.emptyList(), k.watchPositions("nobody", 0, "tt0944947"));
            long calls = k.corpusCalls();
            for (int[] se : new int[][] {{-5, 3}, {1, -2}, {Integer.MIN_VALUE, -1}}) {
                assertThrows(IllegalArgumentException.class,
                        () -> k.filesByImdb("tt0944947", se[0], se[1]));
                assertThrows(IllegalArgumentException.class,
                        () -> k.externalSubtitles("tt0944947", se[0], se[1]));
                assertThrows(IllegalArgumentException.class,
                        () -> k.isPlayable("tt0944947", se[0], se[1]));
            }
            assertEquals(calls, k.corpusCalls(), "a refused call sent a request");
        }
    }

    @Test
    void sessionsByAListAndSessionUpdatesByNumbers() {
        try (Kinofiles k = Support.onCorpus()) {
            assertEquals("a3f1c9e27b5d4086",
                    k.playbackSessions(Arrays.asList("a3f1c9e27b5d4086")).get(0).id());
            HttpRequest[] seen = new HttpRequest[1];
            k.setBaseUrl("http://backend.test");
            k.useTransport((rq, rx) -> {
                seen[0] = rq;
                if (rx.status(200)) rx.body("[]".getBytes(StandardCharsets.UTF_8));
            });
            // Ids that JSON must escape go as strings of their own.
            k.playbackSessions(Arrays.asList("a\"b", "c\\d", "\u00e9\n"));
            assertEquals("[\"a\\\"b\",\"c\\\\d\",\"\u00e9\\u000a\"]", seen[0].bodyText());
            ArmedWrites w = k.armWrites();
            Object[][] cases = {{12.5, 3600.0, "&position=12.5&duration=3600"},
                    {0.0, 1e-4, "&position=0&duration=0.0001"},
                    {1e20, 7.0, "&position=100000000000000000000&duration=7"}};
            for (Object[] c : cases) {
                w.updatePlaybackSession("k", "QQ==", (Double) c[0], (Double) c[1]);
                assertTrue(seen[0].url().endsWith((String) c[2]), seen[0].url());
            }
            w.updatePlaybackSession("k", "QQ==");
            assertTrue(seen[0].url().endsWith("?key=k"), seen[0].url());
            for (double bad : new double[] {-1, Double.NaN, Double.POSITIVE_INFINITY}) {
                assertThrows(IllegalArgumentException.class,
                        () -> w.updatePlaybackSession("k", "QQ==", bad, 10));
            }
        }
    }

    @Test
    void theFacadeIsOneInterfaceThatATestCanFake() {
        for (Method m : Kinofiles.class.getDeclaredMethods()) {
            if (!Modifier.isPublic(m.getModifiers()) || Modifier.isStatic(m.getModifiers())) {
                continue;
            }
            if (m.getName().equals("close")) continue;
            try {
                KinofilesApi.class.getMethod(m.getName(), m.getParameterTypes());
            } catch (NoSuchMethodException e) {
                throw new AssertionError("Kinofiles." + m.getName() + " is not in KinofilesApi");
            }
        }
        // A fake, as an app's JVM test would make it, runs through a call object.
        KinofilesApi fake = (KinofilesApi) Proxy.newProxyInstance(getClass().getClassLoader(),
                new Class<?>[] {KinofilesApi.class}, (p, m, a) -> m.getName().equals("playlists")
                        ? Collections.emptyList() : null);
        assertEquals(Collections.emptyList(),
                KinofilesCall.of(fake, api -> api.playlists(PlaylistType.MOVIES)).execute());
    }

    @Test
    void anErrorOfATransportReachesTheCallerAndAnExceptionIsATransportError() {
        try (Kinofiles k = Kinofiles.open()) {
            k.setBaseUrl("http://backend.test");
            k.useTransport((rq, rx) -> {
                throw new StackOverflowError("deep");
            });
            StackOverflowError e = assertThrows(StackOverflowError.class,
                    () -> k.filesByImdb("tt0111161"));
            assertEquals("deep", e.getMessage());
            k.useTransport((rq, rx) -> {
                throw new IOException("reset");
            });
            KinofilesException t =
                    assertThrows(KinofilesException.class, () -> k.filesByImdb("tt0111161"));
            assertEquals(ResultCode.TRANSPORT, t.code());
            // The library works on after both.
            byte[] one = "[{\"key\":\"k1\",\"fileName\":\"f\"}]".getBytes(StandardCharsets.UTF_8);
            k.useTransport((rq, rx) -> {
                if (rx.status(200)) rx.body(one);
            });
            List<MediaFile> files = k.filesByImdb("tt0111161");
            assertEquals("f", files.get(0).filename());
        }
    }
}
