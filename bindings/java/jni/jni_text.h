// Texts across JNI, shared by the two glues (libkinofiles_jni, libkinofiles_outbox_jni): Java
// hands texts over as NUL-terminated UTF-8 byte arrays and takes C texts back as byte arrays.
#ifndef KINOFILES_JNI_TEXT_H
#define KINOFILES_JNI_TEXT_H

#include <jni.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

namespace {

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};
using CText = std::unique_ptr<char, FreeDeleter>;

// A C copy of a NUL-terminated UTF-8 byte array from Java; null for a null array. *ok turns
// false when memory runs out (with an OutOfMemoryError pending when the JVM raised one).
inline CText c_text(JNIEnv *env, jbyteArray a, bool *ok) {
    if (!a) return CText();
    const jsize n = env->GetArrayLength(a);
    CText t(static_cast<char *>(malloc(static_cast<size_t>(n) + 1)));
    if (!t) {
        *ok = false;
        return t;
    }
    env->GetByteArrayRegion(a, 0, n, reinterpret_cast<jbyte *>(t.get()));
    t.get()[n] = '\0';  // Java ends the text with a NUL already; this guards a bare array
    return t;
}

// The bytes of a C text as a new Java byte array; null for NULL (or when memory runs out,
// with the JVM's OutOfMemoryError pending).
inline jbyteArray j_bytes(JNIEnv *env, const char *s, size_t n) {
    if (!s) return nullptr;
    jbyteArray a = env->NewByteArray(static_cast<jsize>(n));
    if (a && n)
        env->SetByteArrayRegion(a, 0, static_cast<jsize>(n), reinterpret_cast<const jbyte *>(s));
    return a;
}

// j_bytes of a NUL-terminated text, without its NUL.
inline jbyteArray j_text(JNIEnv *env, const char *s) {
    return s ? j_bytes(env, s, strlen(s)) : nullptr;
}

}  // namespace

#endif  // KINOFILES_JNI_TEXT_H
