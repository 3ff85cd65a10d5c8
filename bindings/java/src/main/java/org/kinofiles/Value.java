package org.kinofiles;

import java.util.Arrays;

/**
 * Equality, hash and text of the immutable result objects, over the list of their fields
 * that each one gives.
 */
abstract class Value {
    abstract Object[] fields();

    @Override
    public final boolean equals(Object o) {
        return o != null && o.getClass() == getClass()
                && Arrays.deepEquals(fields(), ((Value) o).fields());
    }

    @Override
    public final int hashCode() {
        return Arrays.deepHashCode(fields());
    }

    @Override
    public final String toString() {
        return getClass().getSimpleName() + Arrays.deepToString(fields());
    }
}
