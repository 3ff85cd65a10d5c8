// libkinofiles_jni.so: the JNI entry points of org.kinofiles.Native over libkinofiles.so, and
// the bridge that lets the library's requests run over a Java HttpTransport.
//
// Texts cross as byte arrays of UTF-8 (NUL-terminated from Java), never through
// NewStringUTF/GetStringUTFChars, whose modified UTF-8 would change texts with NUL or
// characters outside the BMP. The Java side holds one lock around every call, so the C
// library sees one thread at a time and the static records below need no lock of their own.

#include <jni.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "jni_text.h"
#include "kinofiles.h"
#include "quorvel-http-exports.h"

namespace {

// Shared state of the glue. JNI_OnLoad fills the class references and method IDs once, before Java
// can call an entry point; after that only g_transport changes, in useTransport and
// drop_transport.
JavaVM *g_vm = nullptr;
jclass g_native = nullptr;      // org.kinofiles.Native (global reference)
jclass g_request = nullptr;     // org.kinofiles.HttpRequest (global reference)
jclass g_byte_array = nullptr;  // byte[] (global reference)
// Method IDs stay valid only while their class is loaded, which the global references above
// ensure.
jmethodID g_from_native = nullptr;
jmethodID g_exchange = nullptr;
jobject g_transport = nullptr;  // the installed Java transport (global reference) or null

// Leaves an exception that is already pending in place, since JNI allows neither FindClass nor
// ThrowNew while one is. If FindClass itself fails, the error it raised stays pending, so the
// caller can return at once in either case.
void throw_oom(JNIEnv *env) {
    if (env->ExceptionCheck()) return;
    jclass c = env->FindClass("java/lang/OutOfMemoryError");
    if (c) env->ThrowNew(c, "kinofiles: out of memory in the JNI glue");
}

// ---- the transport bridge ------------------------------------------------------------------

// One exchange in progress: the C request and where its status goes. The Java receiver
// holds its address as a handle while the exchange runs.
struct Exchange {
    // Both pointers are borrowed from the arguments of java_request, and the record itself lives
    // on that function's stack. A handle is therefore dead as soon as Native.exchange returns, and
    // Java must not keep it.
    const quorvel_http_request *rq;
    long *http_code;
};

// Reverses the cast java_request makes. Going through intptr_t keeps the conversion exact where
// pointers are 32 bits wide and jlong is 64.
Exchange *of(jlong handle) {
    return reinterpret_cast<Exchange *>(static_cast<intptr_t>(handle));
}

// A malloc copy, NUL included, because java_free_buf releases it with free. Null when memory runs
// out, so a failed request can come back without a text.
char *dup_text(const char *s) {
    const size_t n = strlen(s);
    char *t = static_cast<char *>(malloc(n + 1));
    if (t) memcpy(t, s, n + 1);
    return t;
}

// The JNIEnv of the calling thread, attached for the time of one request when the library
// runs a request on a thread the JVM does not know.
class ThreadEnv {
  public:
    // After construction get() is null if JNI_OnLoad has not finished, if the JVM does not support
    // the version asked for, or if attaching failed. java_request turns that into an error text.
    ThreadEnv() {
        if (!g_vm) return;
        void *env = nullptr;
        const jint rc = g_vm->GetEnv(&env, JNI_VERSION_1_6);
        if (rc == JNI_OK) {
            env_ = static_cast<JNIEnv *>(env);
        } else if (rc == JNI_EDETACHED) {
#ifdef __ANDROID__
            // Android's jni.h declares the first parameter of AttachCurrentThread as JNIEnv **,
            // the desktop JDK's as void **, so each needs a variable of its own type.
            JNIEnv *e = nullptr;
            if (g_vm->AttachCurrentThread(&e, nullptr) == JNI_OK) env_ = e;
#else
            if (g_vm->AttachCurrentThread(&env, nullptr) == JNI_OK)
                env_ = static_cast<JNIEnv *>(env);
#endif
            // Set only when this object did the attaching. A thread that was already known to the
            // JVM, such as one that came in through a Java call, must stay attached when the
            // destructor runs.
            attached_ = env_ != nullptr;
        }
    }
    ~ThreadEnv() {
        if (attached_) g_vm->DetachCurrentThread();
    }
    ThreadEnv(const ThreadEnv &) = delete;
    ThreadEnv &operator=(const ThreadEnv &) = delete;
    JNIEnv *get() const {
        return env_;
    }

  private:
    JNIEnv *env_ = nullptr;
    bool attached_ = false;
};

// The Java HttpRequest for a C request, or null with an exception pending (memory ran out).
jobject java_request_of(JNIEnv *env, const quorvel_http_request *rq) {
    // Null from j_text here means the JVM had no room, since java_request has already refused a
    // null method or url. Each early return leaves that exception pending for java_request to
    // clear.
    jbyteArray method = j_text(env, rq->method);
    if (!method) return nullptr;
    jbyteArray url = j_text(env, rq->url);
    if (!url) return nullptr;
    // A null header table counts as empty whatever header_count says. Java still gets an array, of
    // length 0, rather than null.
    const size_t count = rq->headers ? rq->header_count : 0;
    jobjectArray lines = env->NewObjectArray(static_cast<jsize>(count), g_byte_array, nullptr);
    if (!lines) return nullptr;
    for (size_t i = 0; i < count; i++) {
        // A null line leaves its slot null in the Java array, so the other lines keep their
        // positions.
        if (!rq->headers[i]) continue;
        jbyteArray line = j_text(env, rq->headers[i]);
        if (!line) return nullptr;
        env->SetObjectArrayElement(lines, static_cast<jsize>(i), line);
        // The local frame was asked to hold 16 references, while the number of headers has no such
        // bound. Releasing each line once the array holds it keeps the loop's use constant.
        env->DeleteLocalRef(line);
    }
    jbyteArray body = nullptr;
    // Null goes to Java only for an absent body. A body with a length of 0 becomes an empty array,
    // so the two stay distinct, and a null result for a present body can only be a failure.
    if (rq->body && !(body = j_bytes(env, static_cast<const char *>(rq->body), rq->body_len)))
        return nullptr;
    jbyteArray user = nullptr, pass = nullptr;
    if (rq->username && !(user = j_text(env, rq->username))) return nullptr;
    if (rq->password && !(pass = j_text(env, rq->password))) return nullptr;
    // The arguments are variadic and unchecked by the compiler: their order and widths must match
    // the signature given to GetStaticMethodID in JNI_OnLoad, which is why the two timeouts are
    // cast to jlong.
    jobject jrq = env->CallStaticObjectMethod(g_request, g_from_native, method, url, lines, body,
                                              user, pass, static_cast<jlong>(rq->timeout_ms),
                                              static_cast<jlong>(rq->connect_timeout_ms));
    return env->ExceptionCheck() ? nullptr : jrq;
}

// The C side of a Java transport: builds the Java request, runs Native.exchange and turns
// its outcome into the contract's result. Every local reference lives in one local frame.
int java_request(void *, const quorvel_http_request *rq, long *http_code, char **out_err) {
    *http_code = 0;
    *out_err = nullptr;
    // A struct_size below this build's means the caller's record is shorter, and reading its last
    // fields would run past its end. A larger one is accepted.
    if (!rq || rq->struct_size < sizeof *rq || !rq->method || !rq->url) {
        *out_err = dup_text("java transport: bad request");
        return -1;
    }
    // A Java array holds at most 2^31 - 1 elements.
    constexpr size_t kMaxArray = 0x7fffffff;
    // The lengths are cast to jsize further on, where 2^31 would turn negative. A length whose
    // pointer is null is not checked, because it is not used.
    if ((rq->body && rq->body_len > kMaxArray) || (rq->headers && rq->header_count > kMaxArray)) {
        *out_err = dup_text("java transport: request too large for Java");
        return -1;
    }
    // Declared before the local frame is pushed, so its destructor detaches the thread after the
    // frame has been popped, on every return below.
    ThreadEnv te;
    JNIEnv *env = te.get();
    if (!env || !g_transport) {
        *out_err = dup_text(env ? "java transport: none installed"
                                : "java transport: cannot attach the thread to the JVM");
        return -1;
    }
    // A failed push leaves an OutOfMemoryError pending. It is cleared because the failure is
    // reported to the C library as a result, not to Java as an exception.
    if (env->PushLocalFrame(16) != 0) {
        env->ExceptionClear();
        *out_err = dup_text("java transport: out of memory");
        return -1;
    }
    // The receive functions write the status and call the request's callbacks through this record
    // while the call below runs, so the answer has already been delivered when exchange returns.
    Exchange ex{rq, http_code};
    jobject jrq = java_request_of(env, rq);
    jbyteArray err = nullptr;
    if (jrq) {
        err = static_cast<jbyteArray>(
            env->CallStaticObjectMethod(g_native, g_exchange, g_transport, jrq,
                                        static_cast<jlong>(reinterpret_cast<intptr_t>(&ex))));
    }
    // The text is chosen here but copied after the frame is popped. An exception is tested first,
    // so it also covers a request that could not be built because the JVM ran out of memory.
    const char *fail = nullptr;
    if (env->ExceptionCheck()) {
        // Only the JVM's own failures get here (Native.exchange catches the transport's).
        env->ExceptionClear();
        fail = "java transport: the JVM could not run the exchange";
    } else if (!jrq) {
        fail = "java transport: out of memory";
    } else if (err) {
        // The flag is not read: if the copy fails, *out_err stays null and the result is still -1,
        // because err itself is set. release() hands the malloc block to the caller, to be freed
        // through java_free_buf.
        bool ok = true;
        *out_err = c_text(env, err, &ok).release();
    }
    // Ends the references to the request, its arrays and err. From here on err may be compared
    // with null but not passed to JNI.
    env->PopLocalFrame(nullptr);
    if (fail) *out_err = dup_text(fail);
    return fail || err ? -1 : 0;
}

// Matches the malloc behind both kinds of error text, dup_text and c_text. Changing the allocator
// in either means changing it here too.
void java_free_buf(void *, void *p) {
    free(p);
}

// One table serves whichever Java transport is installed: java_request ignores its first argument
// and reads g_transport, so replacing a transport changes that reference and not this table.
const quorvel_http g_java_http = {sizeof(quorvel_http), QUORVEL_HTTP_ABI, nullptr, java_request,
                                  java_free_buf};

// Does nothing when no transport is installed, so calling it twice is harmless. With g_transport
// null, a request that still arrives through g_java_http fails with "none installed".
void drop_transport(JNIEnv *env) {
    if (g_transport) env->DeleteGlobalRef(g_transport);
    g_transport = nullptr;
}

// FindClass gives a local reference that ends with the native call, so a global one is made for
// use in later calls and on other threads. Null if either step fails.
jclass global_class(JNIEnv *env, const char *name) {
    jclass local = env->FindClass(name);
    if (!local) return nullptr;
    jclass global = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    return global;
}

// ---- whole tables in one crossing -----------------------------------------------------------

// A table packed for Native's unpacker: little-endian 32-bit and 64-bit integers, doubles as
// their 64-bit patterns, texts as a 32-bit length (-1 for none) and their UTF-8 bytes. The
// buffer comes from malloc; a failed growth leaves it marked failed, and nothing is built.
class Pack {
  public:
    // Copying is ruled out because two objects would free the same buffer. The pack functions
    // write without checking anything; a failure is remembered and shows up in to_java.
    Pack() = default;
    Pack(const Pack &) = delete;
    Pack &operator=(const Pack &) = delete;
    ~Pack() { free(buf_); }
    // Lowest byte first, whatever the machine's byte order: 1000, which is 0x3E8, becomes e8 03 00
    // 00. The shift is done on the unsigned value, so -1 gives ff ff ff ff.
    void i32(int32_t v) {
        unsigned char b[4];
        for (int k = 0; k < 4; k++)
            b[k] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * k));
        put(b, 4);
    }
    void i64(int64_t v) {
        unsigned char b[8];
        for (int k = 0; k < 8; k++)
            b[k] = static_cast<unsigned char>(static_cast<uint64_t>(v) >> (8 * k));
        put(b, 8);
    }
    // Copies the bit pattern instead of converting the number, so negative zero and NaN payloads
    // pass through. 1.0 is 0x3FF0000000000000 and is written as 00 00 00 00 00 00 f0 3f.
    void f64(double v) {
        uint64_t bits;
        memcpy(&bits, &v, sizeof bits);
        i64(static_cast<int64_t>(bits));
    }
    // "ab" is written as 02 00 00 00 61 62, and a null text as ff ff ff ff alone. An empty text
    // has length 0, so the reader can tell it from a missing one.
    void text(const char *s) {
        if (!s) {
            i32(-1);
            return;
        }
        const size_t n = strlen(s);
        // The length must fit the signed 32-bit prefix, where a larger one would read as negative.
        // Marking the table failed makes later writes do nothing, so no half-written row reaches
        // Java.
        if (n > 0x7fffffff) {
            failed_ = true;
            return;
        }
        i32(static_cast<int32_t>(n));
        put(s, n);
    }
    // The packed bytes as a new Java array; null with an OutOfMemoryError pending when memory
    // ran out here or in the JVM.
    jbyteArray to_java(JNIEnv *env) {
        if (failed_) {
            throw_oom(env);
            return nullptr;
        }
        // j_bytes answers a null pointer with null, which would look like a lack of memory here;
        // the empty string stands in when nothing was written.
        jbyteArray a = j_bytes(env, buf_ ? buf_ : "", len_);
        if (!a) throw_oom(env);
        return a;
    }

  private:
    void put(const void *p, size_t n) {
        if (failed_) return;
        // Written as a subtraction because len_ never exceeds kMax, so it cannot wrap, whereas
        // len_ + n could where size_t has 32 bits.
        if (n > kMax - len_) {
            failed_ = true;
            return;
        }
        if (len_ + n > cap_) {
            // Doubling from 4096 keeps the number of copies small for large tables. A 5000-byte
            // text in a new buffer moves cap to 8192. From 2^30 the next step is kMax itself,
            // which the check above has shown to be enough.
            size_t cap = cap_ ? cap_ : 4096;
            while (cap < len_ + n)
                cap = cap > kMax / 2 ? kMax : cap * 2;
            // On failure realloc leaves the old block alone, so buf_ still owns it and the
            // destructor frees it. Assigning the result straight to buf_ would leak it.
            char *grown = static_cast<char *>(realloc(buf_, cap));
            if (!grown) {
                failed_ = true;
                return;
            }
            buf_ = grown;
            cap_ = cap;
        }
        memcpy(buf_ + len_, p, n);
        len_ += n;
    }
    static constexpr size_t kMax = 0x7fffffff;  // a Java array's bound
    char *buf_ = nullptr;
    size_t len_ = 0;
    size_t cap_ = 0;
    bool failed_ = false;
};
}  // namespace

// Looks the classes up here because FindClass on a thread attached from native code uses the
// system class loader, which on many hosts cannot see the application's classes. On JNI_ERR the
// JVM refuses to load the library.
extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *vm, void *) {
    void *penv = nullptr;
    if (vm->GetEnv(&penv, JNI_VERSION_1_6) != JNI_OK) return JNI_ERR;
    JNIEnv *env = static_cast<JNIEnv *>(penv);
    g_native = global_class(env, "org/kinofiles/Native");
    g_request = global_class(env, "org/kinofiles/HttpRequest");
    g_byte_array = global_class(env, "[B");
    if (!g_native || !g_request || !g_byte_array) return JNI_ERR;
    // Method, url, header lines, body, user and password as byte arrays, then the two timeouts as
    // longs. This order is the one java_request_of passes.
    g_from_native = env->GetStaticMethodID(g_request, "fromNative",
                                           "([B[B[[B[B[B[BJJ)Lorg/kinofiles/HttpRequest;");
    // Takes the transport, the request and the Exchange address, and returns the error text, or
    // null on success.
    g_exchange = env->GetStaticMethodID(
        g_native, "exchange", "(Lorg/kinofiles/HttpTransport;Lorg/kinofiles/HttpRequest;J)[B");
    if (!g_from_native || !g_exchange) return JNI_ERR;
    g_vm = vm;
    return JNI_VERSION_1_6;
}

// ---- entry points of org.kinofiles.Native --------------------------------------------------

#define KF_FN(ret, name) extern "C" JNIEXPORT ret JNICALL Java_org_kinofiles_Native_##name
// Declares a C copy named var that lives until the entry point returns. A null array is not a
// failure and gives a null pointer. When memory runs out it returns 0 with an OutOfMemoryError
// pending, so Java sees the exception and not the 0. It expands to several statements and a
// return, so it belongs at the top level of a function that returns a value.
#define KF_ARG(var, arr)                     \
    bool var##_ok = true;                    \
    CText var = c_text(env, arr, &var##_ok); \
    if (!var##_ok) {                         \
        throw_oom(env);                      \
        return 0;                            \
    }

// A number of the given JNI type from a function without arguments.
#define KF_NUM0(type, name, fn)           \
    KF_FN(type, name)(JNIEnv *, jclass) { \
        return static_cast<type>(fn());   \
    }

// Records the code even when the request has no header callback. With one, 206 is stored as a
// number and also passed on as the pseudo-header ":status" with the text "206". JNI_FALSE means
// the callback returned non-zero.
KF_FN(jboolean, receiveStatus)(JNIEnv *, jclass, jlong handle, jint code) {
    Exchange *ex = of(handle);
    *ex->http_code = code;
    if (!ex->rq->on_header) return JNI_TRUE;
    char text[24];
    snprintf(text, sizeof text, "%ld", static_cast<long>(code));
    return ex->rq->on_header(ex->rq->user, ":status", text) == 0 ? JNI_TRUE : JNI_FALSE;
}

// The two copies are freed on return, so the callback may use the texts only while it runs.
// JNI_FALSE stands for a failed copy, a null name or value, or a non-zero result from the
// callback.
KF_FN(jboolean, receiveHeader)
(JNIEnv *env, jclass, jlong handle, jbyteArray jname, jbyteArray jvalue) {
    Exchange *ex = of(handle);
    bool ok = true;
    CText name = c_text(env, jname, &ok);
    CText value = c_text(env, jvalue, &ok);
    if (!ok || !name || !value) return JNI_FALSE;  // the library cannot keep this answer
    if (!ex->rq->on_header) return JNI_TRUE;
    return ex->rq->on_header(ex->rq->user, name.get(), value.get()) == 0 ? JNI_TRUE : JNI_FALSE;
}

// A len of 40000 reaches the callback as 16384, 16384 and 7232 bytes; a len of 0 does not reach
// it. When a piece is refused, the earlier ones have already been delivered.
KF_FN(jboolean, receiveBody)
(JNIEnv *env, jclass, jlong handle, jbyteArray data, jint off, jint len) {
    Exchange *ex = of(handle);
    if (!ex->rq->on_body) return JNI_TRUE;
    // The bytes go over in pieces through a buffer on the stack: no pinned array while the
    // library's callback runs.
    jbyte piece[16384];
    while (len > 0) {
        const jint n =
            len < static_cast<jint>(sizeof piece) ? len : static_cast<jint>(sizeof piece);
        env->GetByteArrayRegion(data, off, n, piece);
        // GetByteArrayRegion raises an exception when off and n leave the array. The piece is then
        // not filled and must not be passed on; the exception stays pending for the Java caller.
        if (env->ExceptionCheck()) return JNI_FALSE;
        if (ex->rq->on_body(ex->rq->user, piece, static_cast<size_t>(n)) != 0) return JNI_FALSE;
        off += n;
        len -= n;
    }
    return JNI_TRUE;
}

// Returns 0 on success and 1 on failure. The global reference keeps the transport object alive
// after this call, until it is replaced or dropped.
KF_FN(jint, useTransport)(JNIEnv *env, jclass, jobject transport) {
    jobject ref = env->NewGlobalRef(transport);
    if (!ref) {
        throw_oom(env);
        return 1;
    }
    // The new transport is in place before the library is told to use it, so a request made from
    // then on finds it. The old reference is kept until kinofiles_set_io succeeds, so that a
    // refusal can put it back.
    jobject old = g_transport;
    g_transport = ref;
    if (kinofiles_set_io(quorvel_io_over_http(&g_java_http, nullptr)) != 0) {
        g_transport = old;
        env->DeleteGlobalRef(ref);
        return 1;
    }
    if (old) env->DeleteGlobalRef(old);
    return 0;
}

KF_FN(jbyteArray, version)(JNIEnv *env, jclass) {
    return j_text(env, kinofiles_version());
}
// A null array reaches the library as a null host. The result is 0 on success too; running out of
// memory shows as the pending error.
KF_FN(jint, setHost)(JNIEnv *env, jclass, jbyteArray host) {
    KF_ARG(h, host);
    kinofiles_set_host(h.get());
    return 0;
}
// The text is copied into a Java array before the call returns, so Java holds no pointer into the
// library.
KF_FN(jbyteArray, lastError)(JNIEnv *env, jclass) {
    return j_text(env, kinofiles_last_error());
}
KF_FN(jlong, lastHttpCode)(JNIEnv *, jclass) {
    return kinofiles_last_http_code();
}
// The reference goes after the library has shut down, so a request made during the shutdown still
// finds its transport.
KF_FN(void, shutdown)(JNIEnv *env, jclass) {
    kinofiles_shutdown();
    drop_transport(env);
}
KF_FN(void, cacheSetTtl)(JNIEnv *, jclass, jint f, jint kv, jint s) {
    kinofiles_cache_set_ttl(f, kv, s);
}
KF_FN(void, cacheClear)(JNIEnv *, jclass) {
    kinofiles_cache_clear();
}
KF_FN(jint, cacheInvalidate)(JNIEnv *env, jclass, jbyteArray what, jbyteArray key) {
    KF_ARG(w, what);
    KF_ARG(k, key);
    return kinofiles_cache_invalidate(w.get(), k.get());
}
// 0 or 1 for the family's state, or the negated result code.
KF_FN(jint, cacheHas)(JNIEnv *env, jclass, jbyteArray what) {
    KF_ARG(w, what);
    // Read only when the call returns 0. A result code of 3 comes back as -3, which keeps codes
    // apart from the states 0 and 1 as long as they are positive.
    int has = 0;
    const int rc = kinofiles_cache_has(w.get(), nullptr, &has);
    return rc != 0 ? -rc : has;
}
KF_FN(jlong, stableHash)(JNIEnv *env, jclass, jbyteArray text) {
    KF_ARG(t, text);
    return kinofiles_stable_hash(t.get());
}

// ---- files

KF_FN(jint, getByImdb)(JNIEnv *env, jclass, jbyteArray imdb, jint season, jint episode) {
    KF_ARG(id, imdb);
    return kinofiles_get_by_imdb(id.get(), season, episode);
}
KF_FN(jint, isPlayable)(JNIEnv *env, jclass, jbyteArray imdb, jint season, jint episode) {
    KF_ARG(id, imdb);
    return kinofiles_is_playable_se(id.get(), season, episode);
}
// Works in two passes, one to measure and one to fill, so a single block holds everything and
// frees itself on return. The library's pointers are good for this call only. keys must not be
// null, and must not change between the passes.
KF_FN(jint, getByKeys)(JNIEnv *env, jclass, jobjectArray keys) {
    const jsize n = env->GetArrayLength(keys);
    // Each key is copied into one block: the table of pointers, then the texts.
    size_t bytes = static_cast<size_t>(n) * sizeof(char *);
    for (jsize i = 0; i < n; i++) {
        jobject k = env->GetObjectArrayElement(keys, i);
        // With 8-byte pointers, two keys of 3 and 5 bytes need 16 + 4 + 6 = 26 bytes: the texts
        // start at offsets 16 and 20. A null key takes no text space.
        bytes += k ? static_cast<size_t>(env->GetArrayLength(static_cast<jbyteArray>(k))) + 1 : 0;
        // One reference per key would otherwise pile up until the call returns, and the JVM
        // guarantees room for only a few.
        env->DeleteLocalRef(k);
    }
    // malloc(0) may return null, which would pass for a lack of memory when keys is empty.
    CText block(static_cast<char *>(malloc(bytes ? bytes : 1)));
    if (!block) {
        throw_oom(env);
        return 0;
    }
    // The pointers come first because malloc aligns the start of the block for them; the texts
    // behind need no alignment.
    const char **table = reinterpret_cast<const char **>(block.get());
    char *at = block.get() + static_cast<size_t>(n) * sizeof(char *);
    for (jsize i = 0; i < n; i++) {
        jbyteArray k = static_cast<jbyteArray>(env->GetObjectArrayElement(keys, i));
        if (!k) {
            table[i] = nullptr;
            continue;
        }
        const jsize len = env->GetArrayLength(k);
        env->GetByteArrayRegion(k, 0, len, reinterpret_cast<jbyte *>(at));
        at[len] = '\0';
        table[i] = at;
        at += len + 1;
        env->DeleteLocalRef(k);
    }
    return kinofiles_get_by_keys(table, static_cast<size_t>(n));
}

// ---- playlists

KF_FN(jint, getPlaylists)(JNIEnv *env, jclass, jbyteArray type) {
    KF_ARG(t, type);
    return kinofiles_get_playlists(nullptr, 0, t.get());
}

// ---- watch progress

KF_FN(jint, getProgress)(JNIEnv *env, jclass, jbyteArray user, jint profile, jbyteArray imdb) {
    KF_ARG(u, user);
    KF_ARG(id, imdb);
    return kinofiles_get_progress(u.get(), profile, id.get());
}

// ---- external subtitles

KF_FN(jint, getExternalSubtitles)(JNIEnv *env, jclass, jbyteArray imdb, jint season, jint episode) {
    KF_ARG(id, imdb);
    return kinofiles_get_external_subtitles(id.get(), season, episode);
}

// ---- playback session index

KF_FN(jint, getSessionIndex)(JNIEnv *env, jclass, jbyteArray user) {
    KF_ARG(u, user);
    return kinofiles_get_session_index(u.get());
}

// ---- storage accounts

KF_NUM0(jint, getStorages, kinofiles_get_storages)

// ---- playback sessions

KF_FN(jint, getPlaybackSessions)(JNIEnv *env, jclass, jbyteArray ids) {
    KF_ARG(i, ids);
    return kinofiles_get_playback_sessions(i.get());
}

// ---- writes

KF_FN(jint, armWrites)(JNIEnv *, jclass, jint arm) {
    return kinofiles_arm_writes(arm);
}
KF_NUM0(jint, writesArmed, kinofiles_writes_armed)
KF_FN(jint, saveProgress)
(JNIEnv *env, jclass, jbyteArray user, jint profile, jbyteArray imdb, jint season, jint episode,
 jlong size, jdouble pos, jdouble dur) {
    KF_ARG(u, user);
    KF_ARG(id, imdb);
    return kinofiles_save_progress(u.get(), profile, id.get(), season, episode, size, pos, dur);
}
KF_FN(jint, updatePlaybackSession)
(JNIEnv *env, jclass, jbyteArray key, jbyteArray b64, jbyteArray position, jbyteArray duration) {
    KF_ARG(k, key);
    KF_ARG(b, b64);
    KF_ARG(p, position);
    KF_ARG(d, duration);
    return kinofiles_update_playback_session(k.get(), b.get(), p.get(), d.get());
}
KF_FN(jint, downloadMagnet)
(JNIEnv *env, jclass, jbyteArray user, jbyteArray magnet, jbyteArray storage, jbyteArray downloader,
 jbyteArray ext, jbyteArray tkey) {
    // All six copies are made before the library is called, so running out of memory on one of
    // them returns without starting anything.
    KF_ARG(u, user);
    KF_ARG(m, magnet);
    KF_ARG(s, storage);
    KF_ARG(d, downloader);
    KF_ARG(e, ext);
    KF_ARG(t, tkey);
    return kinofiles_download_magnet(u.get(), m.get(), s.get(), d.get(), e.get(), t.get());
}

// ---- offline corpus backend

KF_FN(jint, useFake)(JNIEnv *env, jclass) {
    // The transport is released after the library has been switched, whatever rc says.
    const int rc = kinofiles_use_fake();
    drop_transport(env);
    return rc;
}
KF_FN(jint, fakeCorpus)(JNIEnv *env, jclass, jbyteArray dir) {
    KF_ARG(d, dir);
    return kinofiles_fake_corpus(d.get());
}
KF_FN(jint, fakeMode)(JNIEnv *, jclass, jint mode) {
    return kinofiles_fake_mode(mode);
}
KF_NUM0(jlong, fakeCalls, kinofiles_fake_calls)
KF_NUM0(jlong, fakeFailCount, kinofiles_fake_fail_count)
KF_FN(jbyteArray, fakeLastUrl)(JNIEnv *env, jclass) {
    return j_text(env, kinofiles_fake_last_url());
}
KF_FN(void, fakeReset)(JNIEnv *, jclass) {
    kinofiles_fake_reset();
}

// ---- whole tables: one call each, unpacked by Native.Unpack

KF_FN(jbyteArray, packFiles)(JNIEnv *env, jclass) {
    // The unpacker has no field names or tags to go by: the count, the order of the calls and
    // their widths are the format, so a change here needs the same change in Native. The table
    // must not change between the count and the last row, which the Java lock sees to.
    Pack p;
    const int n = kinofiles_count();
    p.i32(n);
    for (int i = 0; i < n; i++) {
        p.text(kinofiles_key(i));
        p.text(kinofiles_filename(i));
        p.text(kinofiles_imdb(i));
        p.text(kinofiles_parent_key(i));
        p.text(kinofiles_path(i));
        p.i64(kinofiles_size(i));
        p.i32(kinofiles_season(i));
        p.i32(kinofiles_episode(i));
        p.i64(kinofiles_duration_seconds(i));
        p.i32(kinofiles_is_hdr(i));
        p.i32(kinofiles_is_hevc(i));
        p.i32(kinofiles_is_dolby(i));
        p.i32(kinofiles_subtitle_count(i));
        p.text(kinofiles_subtitle_languages(i));
        p.text(kinofiles_subtitle_language_titles(i));
        p.i32(kinofiles_audio_channels(i));
        p.i32(kinofiles_video_width(i));
        p.i32(kinofiles_video_height(i));
        p.text(kinofiles_extension(i));
        p.text(kinofiles_created(i));
        p.text(kinofiles_record_updated(i));
        // A nested list goes inside its row as its own count and then four fields per entry; a
        // file without entries has a 0 there, directly followed by the JSON text.
        const int m = kinofiles_entry_count(i);
        p.i32(m);
        for (int e = 0; e < m; e++) {
            p.text(kinofiles_entry_uri(i, e));
            p.text(kinofiles_entry_url(i, e));
            p.i32(kinofiles_entry_is_active(i, e));
            p.i32(kinofiles_entry_content_source(i, e));
        }
        p.text(kinofiles_file_json(i));
    }
    return p.to_java(env);
}

KF_FN(jbyteArray, packPlaylists)(JNIEnv *env, jclass) {
    Pack p;
    const int n = kinofiles_playlist_count();
    p.i32(n);
    for (int i = 0; i < n; i++) {
        p.text(kinofiles_playlist_key(i));
        p.text(kinofiles_playlist_value(i));
        p.i64(kinofiles_playlist_id(i));
        p.text(kinofiles_playlist_name(i));
        p.text(kinofiles_playlist_logo(i));
        p.text(kinofiles_playlist_origin(i));
        // The ids end the row, so after reading k texts the reader stands at the next playlist.
        const int k = kinofiles_playlist_imdb_count(i);
        p.i32(k);
        for (int j = 0; j < k; j++)
            p.text(kinofiles_playlist_imdb(i, j));
    }
    return p.to_java(env);
}

KF_FN(jbyteArray, packProgress)(JNIEnv *env, jclass) {
    Pack p;
    const int n = kinofiles_progress_count();
    p.i32(n);
    // With a 3-byte key a row takes 4 + 3 + 8 + 4 + 4 + 8 = 31 bytes, so a table of one such row
    // is 35 bytes with its count.
    for (int i = 0; i < n; i++) {
        p.text(kinofiles_progress_key(i));
        p.f64(kinofiles_progress_value(i));
        p.i32(kinofiles_progress_season(i));
        p.i32(kinofiles_progress_episode(i));
        p.i64(kinofiles_progress_size(i));
    }
    return p.to_java(env);
}

KF_FN(jbyteArray, packSubtitles)(JNIEnv *env, jclass) {
    Pack p;
    const int n = kinofiles_sub_count();
    p.i32(n);
    // The label, uri and filename may be missing without shifting what follows, as a null text
    // still writes its 4-byte length.
    for (int i = 0; i < n; i++) {
        p.text(kinofiles_sub_key(i));
        p.text(kinofiles_sub_label(i));
        p.text(kinofiles_sub_uri(i));
        p.text(kinofiles_sub_filename(i));
        p.i64(kinofiles_sub_id(i));
        p.i32(kinofiles_sub_is_child(i));
        p.i64(kinofiles_sub_parent_id(i));
    }
    return p.to_java(env);
}

KF_FN(jbyteArray, packSessionIndex)(JNIEnv *env, jclass) {
    Pack p;
    const int n = kinofiles_sessionix_count();
    p.i32(n);
    // Integers and texts alternate in this row, so the order matters more than the grouping: the
    // profile stands between the user and the imdb text.
    for (int i = 0; i < n; i++) {
        p.text(kinofiles_sessionix_key(i));
        p.text(kinofiles_sessionix_user(i));
        p.i32(kinofiles_sessionix_profile(i));
        p.text(kinofiles_sessionix_imdb(i));
        p.i32(kinofiles_sessionix_season(i));
        p.i32(kinofiles_sessionix_episode(i));
        p.i64(kinofiles_sessionix_size(i));
        p.text(kinofiles_sessionix_sessionkey(i));
    }
    return p.to_java(env);
}

KF_FN(jbyteArray, packStorages)(JNIEnv *env, jclass) {
    Pack p;
    const int n = kinofiles_storage_count();
    p.i32(n);
    // Five texts and then three 64-bit sizes: 44 bytes for a row whose texts are all missing.
    for (int i = 0; i < n; i++) {
        p.text(kinofiles_storage_email(i));
        p.text(kinofiles_storage_name(i));
        p.text(kinofiles_storage_id(i));
        p.text(kinofiles_storage_state(i));
        p.text(kinofiles_storage_type(i));
        p.i64(kinofiles_storage_total(i));
        p.i64(kinofiles_storage_used(i));
        p.i64(kinofiles_storage_remaining(i));
    }
    return p.to_java(env);
}

KF_FN(jbyteArray, packSessions)(JNIEnv *env, jclass) {
    Pack p;
    const int n = kinofiles_session_count();
    p.i32(n);
    // An empty table is the count 0 alone, a 4-byte array, so null keeps its one meaning of an
    // error.
    for (int i = 0; i < n; i++) {
        p.text(kinofiles_session_id(i));
        p.text(kinofiles_session_created(i));
        p.text(kinofiles_session_value(i));
    }
    return p.to_java(env);
}
