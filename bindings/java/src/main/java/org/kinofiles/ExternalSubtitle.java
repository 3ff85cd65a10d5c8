package org.kinofiles;

import org.jetbrains.annotations.NotNull;
import org.jetbrains.annotations.Nullable;

/** One external subtitle of an episode. Immutable: copied inside the call that returned it. */
public final class ExternalSubtitle extends Value {
    private final String key;
    private final String label;
    private final String uri;
    private final String filename;
    private final long id;
    private final boolean child;
    private final long parentId;

    ExternalSubtitle(String key, String label, String uri, String filename, long id,
            boolean child, long parentId) {
        this.key = key;
        this.label = label;
        this.uri = uri;
        this.filename = filename;
        this.id = id;
        this.child = child;
        this.parentId = parentId;
    }

    /** @return the row key; null when the answer had none */
    public @Nullable String key() { return key; }
    /** @return the whole name (the key after its episode part) */
    public @Nullable String label() { return label; }
    /** @return location (URI or path); null when absent */
    public @Nullable String uri() { return uri; }
    /** @return the name up to its first underscore; null when absent */
    public @Nullable String filename() { return filename; }
    /** @return the id: {@link Kinofiles#stableHash(String)} of the key */
    public long id() { return id; }
    /** @return whether another subtitle of the list is this one's parent */
    public boolean isChild() { return child; }
    /** @return the parent's id; 0 when none */
    public long parentId() { return parentId; }

    @Override
    Object[] fields() {
        return new Object[] {key, label, uri, filename, id, child, parentId};
    }
}
