// libkinofiles_jni_probe.so, for the tests only: runs a lookup of the library on a thread
// that the JVM has never seen, so that the glue's transport must attach it and detach it.

#include <jni.h>
#include <pthread.h>

#include "kinofiles.h"

namespace {

struct Lookup {
    char imdb[32];
    int rc;
};

void *run_lookup(void *arg) {
    Lookup *l = static_cast<Lookup *>(arg);
    l->rc = kinofiles_get_by_imdb(l->imdb, -1, -1);
    return nullptr;
}

}  // namespace

// The caller holds the facade's lock, as every caller of the library does.
extern "C" JNIEXPORT jint JNICALL
Java_org_kinofiles_NativeThreadTest_lookUpOnAFreshThread(JNIEnv *env, jclass, jbyteArray imdb) {
    Lookup l{};
    const jsize n = env->GetArrayLength(imdb);
    if (n <= 0 || n >= static_cast<jsize>(sizeof l.imdb)) return -100;
    env->GetByteArrayRegion(imdb, 0, n, reinterpret_cast<jbyte *>(l.imdb));
    pthread_t t;
    if (pthread_create(&t, nullptr, run_lookup, &l) != 0) return -101;
    pthread_join(t, nullptr);
    return l.rc;
}
