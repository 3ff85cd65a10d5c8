// The Kotlin example of the README, compiled and run by `make java-test`: suspending
// lookups from a coroutine, cancelled with it.
import kotlinx.coroutines.runBlocking
import kotlinx.coroutines.withTimeoutOrNull
import org.kinofiles.Flag
import org.kinofiles.Kinofiles
import org.kinofiles.KinofilesException
import org.kinofiles.ResultCode
import org.kinofiles.await

fun main(args: Array<String>) = runBlocking {
    val kf = Kinofiles.shared()
    kf.useOfflineCorpus(if (args.isNotEmpty()) args[0] else "corpus")
    val files = kf.await { it.filesByImdb("tt0111161") }
    for (f in files) {
        // filename() is String? (null where the answer had none); hdr() is YES, NO or UNKNOWN.
        val hdr = if (f.hdr() == Flag.YES) "HDR" else "SDR or unknown"
        println("${f.filename() ?: "?"} ${f.durationSeconds()} s $hdr")
    }
    try {
        kf.await { it.filesByImdb("tt9999999") }
    } catch (e: KinofilesException) {
        if (e.code() == ResultCode.NOT_FOUND) println("unknown title") else throw e
    }
    // A lookup that takes too long is cancelled with its coroutine.
    val maybe = withTimeoutOrNull(5_000) { kf.await { it.playlists(org.kinofiles.PlaylistType.MOVIES) } }
    println("${maybe?.size ?: 0} playlist(s)")
    kf.close()
}
