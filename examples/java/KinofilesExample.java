// The Java example of the README: the library over the offline corpus, a lookup, a held
// repeat, a call object and a failure. Compiled and run by `make java-test` and by
// scripts/install-check.sh against an installed jar.
//
//   java -Djava.library.path=PREFIX/lib -cp PREFIX/share/java/kinofiles.jar:. \
//        KinofilesExample PREFIX/share/kinofiles/corpus

import java.util.List;
import org.kinofiles.Kinofiles;
import org.kinofiles.KinofilesCall;
import org.kinofiles.KinofilesException;
import org.kinofiles.MediaFile;
import org.kinofiles.ResultCode;

public final class KinofilesExample {
    public static void main(String[] args) throws InterruptedException {
        Kinofiles kf = Kinofiles.shared(); // the process's one instance
        kf.useOfflineCorpus(args.length > 0 ? args[0] : "corpus");
        for (MediaFile f : kf.filesByImdb("tt0944947", 1, 1)) {
            System.out.println(f.filename() + " " + f.size() + " " + f.entries().get(0).url());
        }
        // A repeat is answered from the held answer, without waiting for any other call.
        System.out.println(kf.filesByImdb("tt0944947", 1, 1).size() + " file(s) for tt0944947");

        // The same lookup as a call that could run on another thread and be cancelled.
        KinofilesCall<List<MediaFile>> call =
                KinofilesCall.of(kf, api -> api.filesByImdb("tt0111161"));
        System.out.println(call.execute().get(0).durationSeconds() + " s");

        try {
            kf.filesByImdb("tt9999999");
        } catch (KinofilesException e) {
            if (e.code() == ResultCode.NOT_FOUND) System.out.println("unknown title");
            else throw e;
        }
        kf.close(); // only hosts that end close it
    }
}
