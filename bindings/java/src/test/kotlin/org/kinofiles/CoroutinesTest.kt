// The suspending calls from a coroutine: a result, a failure, and a cancelled coroutine that
// ends the call stuck on the network. Prints "N passed, M failed"; exits 1 on a failure.
package org.kinofiles

import kotlinx.coroutines.TimeoutCancellationException
import kotlinx.coroutines.runBlocking
import kotlinx.coroutines.withTimeout

private var passed = 0
private var failed = 0

private fun check(what: String, ok: Boolean) {
    if (ok) passed++ else failed++
    println((if (ok) "ok   " else "FAIL ") + what)
}

/** Answers nothing until its call is cancelled, as a stalled network would. */
private class Stalled : HttpTransport {
    @Volatile var sawCancel = false

    override fun exchange(request: HttpRequest, receiver: HttpReceiver) {
        while (!receiver.isCancelled()) Thread.sleep(5)
        sawCancel = true
        throw java.io.InterruptedIOException("cancelled")
    }
}

fun main() {
    val kf = Kinofiles.shared()
    kf.useOfflineCorpus(System.getProperty("kinofiles.corpus"))
    runBlocking {
        val files = kf.await { it.filesByImdb("tt0944947", 1, 1) }
        check("await gives the result", files == kf.filesByImdb("tt0944947", 1, 1))
        // Kotlin sees the unknown of a flag as a value of its own, not a null to trip on.
        val hdr = files.map { f -> when (f.hdr()) { Flag.YES -> "hdr"; Flag.NO -> "sdr"; Flag.UNKNOWN -> "?" } }
        check("flags are yes, no or unknown", hdr.size == files.size)
        try {
            kf.await { it.filesByImdb("not an id") }
            check("a failure is thrown", false)
        } catch (e: KinofilesException) {
            check("a failure is thrown", e.code() == ResultCode.INVALID_ARG)
        }
        val stalled = Stalled()
        kf.useTransport(stalled)
        val began = System.nanoTime()
        try {
            withTimeout(200) { kf.await { it.filesByImdb("tt0111161") } }
            check("withTimeout ends a stalled call", false)
        } catch (e: TimeoutCancellationException) {
            val ms = (System.nanoTime() - began) / 1_000_000
            println("withTimeout(200) ended the stalled call after $ms ms")
            check("withTimeout ends a stalled call in time", ms < 500)
        }
        Thread.sleep(100)
        check("the transport saw the cancel", stalled.sawCancel)
    }
    kf.close()
    println("$passed passed, $failed failed")
    if (failed != 0) System.exit(1)
}
