// Suspending forms of the library's calls for Kotlin coroutines: each runs as a KinofilesCall
// on the binding's executor (or the one given), and a coroutine that is cancelled cancels the
// call, which then stops its wait for the library or its request on the network.
@file:JvmName("KinofilesCoroutines")

package org.kinofiles

import java.util.concurrent.Executor
import kotlin.coroutines.resume
import kotlin.coroutines.resumeWithException
import kotlinx.coroutines.suspendCancellableCoroutine

/** Runs the call and suspends until it ends; cancelling the coroutine cancels the call. */
suspend fun <T> KinofilesCall<T>.await(executor: Executor? = null): T =
    suspendCancellableCoroutine { cont ->
        cont.invokeOnCancellation { cancel() }
        val callback = object : KinofilesCall.Callback<T> {
            override fun onResult(result: T) {
                cont.resume(result)
            }

            override fun onFailure(failure: RuntimeException) {
                cont.resumeWithException(failure)
            }
        }
        if (executor == null) enqueue(callback) else enqueue(executor, callback)
    }

/** `kf.await { it.filesByImdb("tt0944947") }`: the operation as a call, awaited. */
suspend fun <T> KinofilesApi.await(operation: (KinofilesApi) -> T): T =
    KinofilesCall.of(this, KinofilesCall.Operation<T> { api -> operation(api) }).await()
