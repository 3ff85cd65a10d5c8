package org.kinofiles;

/** How the offline corpus backend answers every request. */
public enum CorpusMode {
    /** Routes by URL to the fixture files. */
    ROUTED(0),
    /** Fails at transport level. */
    TRANSPORT_FAILURE(1),
    /** Status 500. */
    STATUS_500(2),
    /** Status 404. */
    STATUS_404(3),
    /** Status 200 with a body that is not JSON. */
    NOT_JSON(4),
    /** Status 200 without body. */
    NO_BODY(5),
    /** Status 200 with the body "null". */
    NULL_BODY(6);

    final int wire;

    CorpusMode(int wire) {
        this.wire = wire;
    }
}
