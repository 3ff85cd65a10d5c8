package org.kinofiles;

import java.nio.charset.StandardCharsets;
import java.util.AbstractMap;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Map;

/** One request the library wants sent. Immutable. */
public final class HttpRequest {
    private final String method;
    private final String url;
    private final List<Map.Entry<String, String>> headers;
    private final byte[] body;
    private final String username;
    private final String password;
    private final long timeoutMillis;
    private final long connectTimeoutMillis;

    HttpRequest(String method, String url, List<Map.Entry<String, String>> headers, byte[] body,
            String username, String password, long timeoutMillis, long connectTimeoutMillis) {
        this.method = method;
        this.url = url;
        this.headers = headers;
        this.body = body;
        this.username = username;
        this.password = password;
        this.timeoutMillis = timeoutMillis;
        this.connectTimeoutMillis = connectTimeoutMillis;
    }

    /** Built by the JNI glue from the C request record; texts come as UTF-8 bytes. */
    static HttpRequest fromNative(byte[] method, byte[] url, byte[][] headerLines, byte[] body,
            byte[] username, byte[] password, long timeoutMillis, long connectTimeoutMillis) {
        List<Map.Entry<String, String>> headers = new ArrayList<>(headerLines.length);
        for (byte[] line : headerLines) {
            if (line == null) continue;
            String text = Native.text(line);
            int colon = text.indexOf(':');
            String name = colon < 0 ? text : text.substring(0, colon);
            String value = colon < 0 ? "" : text.substring(colon + 1).trim();
            headers.add(new AbstractMap.SimpleImmutableEntry<>(name, value));
        }
        return new HttpRequest(Native.text(method), Native.text(url),
                Collections.unmodifiableList(headers), body, Native.text(username),
                Native.text(password), timeoutMillis, connectTimeoutMillis);
    }

    /** @return the method token, e.g. "GET" or "POST" */
    public String method() {
        return method;
    }

    /** @return the absolute URL */
    public String url() {
        return url;
    }

    /** @return the request headers in order, as name and value; an unmodifiable list */
    public List<Map.Entry<String, String>> headers() {
        return headers;
    }

    /** @return a copy of the body bytes; null when the request has no body */
    public byte[] body() {
        return body == null ? null : body.clone();
    }

    /** @return the body as UTF-8 text; null when the request has no body */
    public String bodyText() {
        return body == null ? null : new String(body, StandardCharsets.UTF_8);
    }

    /** @return user name for the server's authentication; null when none */
    public String username() {
        return username;
    }

    /** @return password for the server's authentication; null when none */
    public String password() {
        return password;
    }

    /** @return time limit for the whole exchange in milliseconds; 0 for none */
    public long timeoutMillis() {
        return timeoutMillis;
    }

    /** @return time limit for connecting in milliseconds; 0 for none */
    public long connectTimeoutMillis() {
        return connectTimeoutMillis;
    }
}
