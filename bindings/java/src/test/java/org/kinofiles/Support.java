package org.kinofiles;

import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.net.HttpURLConnection;
import java.net.Proxy;
import java.net.URL;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.concurrent.TimeUnit;

/** What the tests share: where the corpus is, and the substitute back end. */
final class Support {
    private Support() {}

    static String corpus() {
        return property("kinofiles.corpus");
    }

    static String property(String name) {
        String v = System.getProperty(name);
        if (v == null || v.isEmpty()) throw new IllegalStateException("-D" + name + " not set");
        return v;
    }

    /** A library on the bundled corpus, with the counters reset. */
    static Kinofiles onCorpus() {
        Kinofiles k = Kinofiles.open();
        k.useOfflineCorpus(corpus());
        k.setCorpusMode(CorpusMode.ROUTED);
        k.resetCorpusCounters();
        return k;
    }

    /** tools/backend on a port it chooses, for the life of one test class. */
    static final class Backend implements AutoCloseable {
        final Process process;
        final String base;
        final File log;

        Backend() throws IOException {
            log = File.createTempFile("kinofiles-backend", ".log");
            log.deleteOnExit();
            ProcessBuilder pb = new ProcessBuilder(property("kinofiles.python"),
                    property("kinofiles.backend"), "--port", "0", "--corpus", corpus());
            pb.redirectError(ProcessBuilder.Redirect.to(log));
            process = pb.start();
            BufferedReader out = new BufferedReader(
                    new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8));
            String line = out.readLine();
            int at = line == null ? -1 : line.indexOf("http://127.0.0.1:");
            if (at < 0) {
                process.destroy();
                throw new IOException("backend said '" + line + "'; log: "
                        + new String(Files.readAllBytes(log.toPath()), StandardCharsets.UTF_8));
            }
            int end = line.indexOf(' ', at);
            base = end < 0 ? line.substring(at) : line.substring(at, end);
        }

        /** Posts test settings for /api/ answers; an empty object clears them. */
        int control(String json) throws IOException {
            return post("/_backend/control", json);
        }

        int reset() throws IOException {
            return post("/_backend/reset", "");
        }

        int post(String path, String body) throws IOException {
            HttpURLConnection c =
                    (HttpURLConnection) new URL(base + path).openConnection(Proxy.NO_PROXY);
            c.setRequestMethod("POST");
            c.setDoOutput(true);
            c.setRequestProperty("Content-Type", "application/json");
            c.getOutputStream().write(body.getBytes(StandardCharsets.UTF_8));
            int code = c.getResponseCode();
            c.disconnect();
            return code;
        }

        @Override
        public void close() {
            process.destroy();
            try {
                if (!process.waitFor(10, TimeUnit.SECONDS)) process.destroyForcibly();
            } catch (InterruptedException e) {
                process.destroyForcibly();
                Thread.currentThread().interrupt();
            }
        }
    }
}
