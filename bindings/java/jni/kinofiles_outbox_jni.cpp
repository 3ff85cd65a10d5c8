// libkinofiles_outbox_jni.so: the JNI entry points of org.kinofiles.OutboxNative over
// libkinofiles-outbox.so. A glue of its own, so that an app that does not use the outbox
// ships neither it nor SQLite. Texts cross as UTF-8 byte arrays, as in the library's glue;
// the Java side holds the library's lock around every call.

#include <jni.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "jni_text.h"
#include "kinofiles.h"
#include "kinofiles_outbox.h"

namespace {

// Holding the class keeps it from being unloaded, which would make the constructor ID below
// invalid.
jclass g_entry = nullptr;  // org.kinofiles.OutboxEntry (global reference)
jmethodID g_entry_new = nullptr;

}  // namespace

// Resolves the entry class and its constructor while the loading class's loader is in use. If one
// is missing, JNI_ERR makes the load fail here instead of at the first call of entries.
extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *vm, void *) {
    JNIEnv *env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_1_6) != JNI_OK) return JNI_ERR;
    jclass entry = env->FindClass("org/kinofiles/OutboxEntry");
    if (!entry) return JNI_ERR;
    g_entry = static_cast<jclass>(env->NewGlobalRef(entry));
    env->DeleteLocalRef(entry);
    if (!g_entry) return JNI_ERR;
    // The fifteen parameters are in the order in which entries passes them. The compiler checks
    // neither list against the other, so they must be changed together.
    g_entry_new = env->GetMethodID(g_entry, "<init>", "(J[B[BI[BIIJDDJII[BZ)V");
    return g_entry_new ? JNI_VERSION_1_6 : JNI_ERR;
}

#define KF_OB(ret, name) extern "C" JNIEXPORT ret JNICALL Java_org_kinofiles_OutboxNative_##name

// Lack of memory comes back as a result code with no Java exception, unlike in the library's glue.
// A null path is passed on as a null pointer.
KF_OB(jint, open)(JNIEnv *env, jclass, jbyteArray path) {
    bool ok = true;
    CText p = c_text(env, path, &ok);
    if (!ok) return KINOFILES_ERR_OOM;
    return kinofiles_outbox_open(p.get());
}

KF_OB(void, close)(JNIEnv *, jclass) {
    kinofiles_outbox_close();
}

// Both copies share one flag, tested once before the call, so nothing is queued when either fails.
KF_OB(jint, saveProgress)
(JNIEnv *env, jclass, jbyteArray user, jint profile, jbyteArray imdb, jint season, jint episode,
 jlong size, jdouble pos, jdouble dur) {
    bool ok = true;
    CText u = c_text(env, user, &ok);
    CText i = c_text(env, imdb, &ok);
    if (!ok) return KINOFILES_ERR_OOM;
    return kinofiles_outbox_save_progress(u.get(), profile, i.get(), season, episode, size, pos,
                                          dur);
}

KF_OB(jint, flush)(JNIEnv *, jclass, jint max) {
    return kinofiles_outbox_flush(max);
}

KF_OB(jint, pending)(JNIEnv *, jclass) {
    return kinofiles_outbox_pending();
}

KF_OB(jint, setOffline)(JNIEnv *, jclass, jint offline) {
    return kinofiles_outbox_set_offline(offline);
}

KF_OB(jint, offline)(JNIEnv *, jclass) {
    return kinofiles_outbox_offline();
}

KF_OB(jint, list)(JNIEnv *, jclass, jint which) {
    return kinofiles_outbox_list(which);
}

// Every entry of the list read last, as OutboxEntry objects, in one call; null with an
// OutOfMemoryError pending when the JVM has no room.
KF_OB(jobjectArray, entries)(JNIEnv *env, jclass) {
    // The end of the list is the first index that gives null. The list must stay as it is until
    // the second loop is done, since that loop uses the entries without testing them again.
    int n = 0;
    while (kinofiles_outbox_entry_at(n))
        n++;
    jobjectArray out = env->NewObjectArray(n, g_entry, nullptr);
    if (!out) return nullptr;
    for (int i = 0; i < n; i++) {
        // A row makes up to five local references, four arrays and the object. Popping the frame
        // per row keeps a long list from exhausting the JVM's local references.
        if (env->PushLocalFrame(8) != 0) return nullptr;
        const kinofiles_outbox_entry *e = kinofiles_outbox_entry_at(i);
        jbyteArray key = j_text(env, e->key);
        // A null array may just mean that the entry has no such text, so the exception is what
        // tells a failure. JNI does not allow a new array to be made while one is pending.
        jbyteArray user = env->ExceptionCheck() ? nullptr : j_text(env, e->user_id);
        jbyteArray imdb = env->ExceptionCheck() ? nullptr : j_text(env, e->imdb_id);
        jbyteArray msg = env->ExceptionCheck() ? nullptr : j_text(env, e->message);
        jobject o = nullptr;
        // The casts give each variadic argument the width its letter in the constructor signature
        // stands for; a 32-bit value where J is expected would garble the ones after it.
        if (!env->ExceptionCheck())
            o = env->NewObject(g_entry, g_entry_new, static_cast<jlong>(e->id), key, user,
                               static_cast<jint>(e->profile_id), imdb, static_cast<jint>(e->season),
                               static_cast<jint>(e->episode), static_cast<jlong>(e->size),
                               e->position_s, e->duration_s, static_cast<jlong>(e->called_at_ms),
                               static_cast<jint>(e->status), static_cast<jint>(e->result), msg,
                               static_cast<jboolean>(e->readable ? JNI_TRUE : JNI_FALSE));
        if (o) env->SetObjectArrayElement(out, i, o);
        // The finished object survives the pop because the array, created outside the frame,
        // refers to it.
        env->PopLocalFrame(nullptr);
        // One failed row gives up the whole list, so Java gets either a complete array or the
        // exception.
        if (env->ExceptionCheck()) return nullptr;
    }
    return out;
}

KF_OB(jint, dropDead)(JNIEnv *, jclass, jlong id) {
    return kinofiles_outbox_drop_dead(id);
}

KF_OB(jint, dropAllDead)(JNIEnv *, jclass) {
    return kinofiles_outbox_drop_all_dead();
}

KF_OB(jbyteArray, lastError)(JNIEnv *env, jclass) {
    return j_text(env, kinofiles_outbox_last_error());
}

// Asks the main library, not the outbox, so the value is that of the last request made through it.
KF_OB(jlong, lastHttpCode)(JNIEnv *, jclass) {
    return kinofiles_last_http_code();
}
