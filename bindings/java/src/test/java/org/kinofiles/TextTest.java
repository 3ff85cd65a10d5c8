package org.kinofiles;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.File;
import java.io.IOException;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.lang.reflect.Parameter;
import java.lang.reflect.ParameterizedType;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * Texts reach the library whole or not at all: a NUL or broken UTF-16 in any text parameter of
 * any public method is refused with an IllegalArgumentException naming the parameter, and
 * nothing is sent.
 */
class TextTest {
    private static final String[] BAD = {"u1001\0evil", "u\uD800", "\uDC00x", "x\uD800",
            "\uDE00\uD83D"};

    private Kinofiles k;
    private File dir;
    private Outbox outbox;

    @BeforeEach
    void open() throws IOException {
        k = Support.onCorpus();
        dir = Files.createTempDirectory(
                new File(Support.property("kinofiles.outbox.db.dir")).toPath(), "text").toFile();
        outbox = k.outbox(new File(dir, "outbox.db"));
    }

    @AfterEach
    void close() {
        outbox.close();
        k.close();
        for (File f : dir.listFiles()) f.delete();
        dir.delete();
    }

    /** Every public method of the public classes with a text (or list of texts) parameter. */
    @Test
    void everyTextParameterOfEveryPublicMethodRefusesBrokenText() throws Exception {
        HttpReceiver receiver = new HttpReceiver(new HttpReceiver.Sink() {
            @Override
            public boolean status(int code) {
                return true;
            }

            @Override
            public boolean header(byte[] name, byte[] value) {
                return true;
            }

            @Override
            public boolean body(byte[] data, int off, int len) {
                return true;
            }
        });
        receiver.status(200);
        Object[] targets = {k, k.armWrites(), receiver, outbox};
        int checked = 0;
        List<String> seen = new ArrayList<>();
        for (Object target : targets) {
            for (Method m : target.getClass().getMethods()) {
                if (m.getDeclaringClass() == Object.class) continue;
                Parameter[] ps = m.getParameters();
                for (int p = 0; p < ps.length; p++) {
                    if (!isText(ps[p])) continue;
                    for (String bad : BAD) {
                        Object[] args = argumentsFor(m);
                        args[p] = ps[p].getType() == String.class ? bad
                                                                  : Arrays.asList("ok", bad);
                        long callsBefore = k.corpusCalls();
                        String what = m.getName() + "(" + ps[p].getName() + "=" + show(bad) + ")";
                        try {
                            m.invoke(Modifier.isStatic(m.getModifiers()) ? null : target, args);
                            fail(what + " was accepted");
                        } catch (InvocationTargetException e) {
                            Throwable t = e.getCause();
                            if (!(t instanceof IllegalArgumentException)) {
                                fail(what + " threw " + t, t);
                            }
                            assertTrue(t.getMessage().contains(ps[p].getName()),
                                    what + ": message '" + t.getMessage() + "' names no parameter");
                        }
                        assertEquals(callsBefore, k.corpusCalls(), what + " sent a request");
                        checked++;
                    }
                    seen.add(m.getDeclaringClass().getSimpleName() + "." + m.getName() + "/"
                            + ps[p].getName());
                }
            }
        }
        System.out.println("text parameters checked: " + seen);
        // The walk found the methods it is meant to: a guard against a walk that finds nothing.
        assertTrue(seen.contains("Kinofiles.watchPositions/userId"), seen.toString());
        assertTrue(seen.contains("Kinofiles.filesByKeys/keys"), seen.toString());
        assertTrue(seen.contains("Kinofiles.stableHash/text"), seen.toString());
        assertTrue(seen.contains("ArmedWrites.saveProgress/userId") || seen.stream().anyMatch(
                s -> s.endsWith(".saveProgress/userId")), seen.toString());
        assertTrue(seen.contains("HttpReceiver.header/value"), seen.toString());
        assertTrue(seen.contains("Outbox.saveProgress/userId"), seen.toString());
        assertTrue(seen.contains("Outbox.saveProgress/imdbId"), seen.toString());
        assertEquals(0, outbox.pending(), "a refused text stored a write");
        assertTrue(checked >= 20 * BAD.length, "only " + checked + " checks");
    }

    @Test
    void theNulCasesOfTheReportAreRefusedAndWholeTextsStillWork() {
        // Another user's rows, and another host, before this was refused.
        assertThrowsNaming("userId", () -> k.watchPositions("u1001\0evil", 0, "tt0944947"));
        assertThrowsNaming("url", () -> k.setBaseUrl("http://backend.test\0.evil.example"));
        assertThrowsNaming("text", () -> Kinofiles.stableHash("\uD800"));
        // An outbox path cut at its NUL would open another file.
        assertThrowsNaming("file", () -> k.outbox(new File(dir, "a.db\0.evil")));
        assertEquals(0, outbox.pending()); // the open one stays open
        // Whole texts outside the BMP cross unchanged.
        assertEquals(1126268081, Kinofiles.stableHash("\uD83D\uDE00"));
        assertEquals(3, k.watchPositions("u1001", 0, "tt0944947").size());
    }

    @Test
    void aBaseUrlLongerThanTheLibraryKeepsIsRefused() {
        StringBuilder url = new StringBuilder("http://h.example/");
        while (url.length() < 255) url.append('a');
        k.setBaseUrl(url.toString()); // 255 bytes: kept
        url.append('a');
        assertThrowsNaming("url", () -> k.setBaseUrl(url.toString()));
        // Counted in UTF-8 bytes, not characters: 128 two-byte characters are 256 bytes.
        assertThrowsNaming("url", () -> k.setBaseUrl("http://" + String.join("",
                Collections.nCopies(125, "\u00e9"))));
        k.setBaseUrl(null);
    }

    private static void assertThrowsNaming(String name, Runnable r) {
        try {
            r.run();
            fail("accepted; expected an IllegalArgumentException naming " + name);
        } catch (IllegalArgumentException e) {
            assertTrue(e.getMessage().contains(name), e.getMessage());
        }
    }

    private static boolean isText(Parameter p) {
        if (p.getType() == String.class) return true;
        if (p.getType() != List.class) return false;
        return p.getParameterizedType() instanceof ParameterizedType
                && ((ParameterizedType) p.getParameterizedType()).getActualTypeArguments()[0]
                           == String.class;
    }

    /** Arguments that pass every check but the one under test. */
    private static Object[] argumentsFor(Method m) {
        Class<?>[] types = m.getParameterTypes();
        Object[] args = new Object[types.length];
        for (int i = 0; i < types.length; i++) {
            Class<?> t = types[i];
            if (t == String.class) args[i] = "tt0944947";
            else if (t == List.class) args[i] = Collections.singletonList("ok");
            else if (t == int.class) args[i] = 1;
            else if (t == long.class) args[i] = 1L;
            else if (t == double.class) args[i] = 1.0;
            else if (t == boolean.class) args[i] = true;
            else if (t.isEnum()) args[i] = t.getEnumConstants()[0];
            else args[i] = null;
        }
        return args;
    }

    private static String show(String s) {
        StringBuilder b = new StringBuilder();
        for (char c : s.toCharArray()) {
            if (c >= 0x20 && c < 0x7f) b.append(c);
            else b.append(String.format("\\u%04X", (int) c));
        }
        return b.toString();
    }
}
