package com.vantrixstudio.android.plugins.torvanel;

import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * The writer of the table items of {@link ParameterBlock#encode}: each value of a block that
 * is a List, a reference array or a Map, with everything nested in it, in one pass, the items
 * one after the other into a {@link BlockBuffer}. Each List, array and Map is read once (a
 * snapshot of its elements or entries), so a table that another thread changes meanwhile
 * still gives a well-formed item.
 */
final class TableWriter extends BlockBuffer {
    /** A string key longer than this many chars is cut in the path of a message. */
    private static final int MAX_PATH_KEY = 40;

    /** The path of a message is cut at this many chars. */
    private static final int MAX_PATH = 160;

    /**
     * Whether the value is written as a table item: a List, a Map, or an array of references or
     * of int, long, double, float, short or boolean (a byte[] is a string).
     */
    static boolean isTable(Object value) {
        return value instanceof List || value instanceof Object[] || value instanceof Map
                || isPrimitiveList(value);
    }

    /** Whether the value is an array of primitives that is written as a sequence. */
    private static boolean isPrimitiveList(Object value) {
        return value instanceof int[] || value instanceof long[] || value instanceof double[]
                || value instanceof float[] || value instanceof short[]
                || value instanceof boolean[];
    }

    /** The levels of a path that a writer has room for before it first grows. */
    private static final int FIRST_LEVELS = 8;

    /** The bytes that a writer's buffer starts with. */
    private static final int FIRST_BYTES = 256;

    TableWriter() {
        super(FIRST_BYTES);
    }

    /** The index among the values of the table being written, for the messages. */
    private int parameter;


    /**
     * The tables on the path to the one being written, outermost first: open[0..depth-1].
     * Grown as deeper tables come, up to BlockGrammar.MAX_TABLE_DEPTH levels.
     */
    private Object[] open = new Object[FIRST_LEVELS];

    /**
     * The Lua key at each level of the path: keys[d] is the key, in its table open[d - 1], of
     * the value at level d, the map's key; null for a value of a sequence, whose position
     * (from 1) is then sequence[d].
     */
    private Object[] keys = new Object[FIRST_LEVELS];
    private int[] sequence = new int[FIRST_LEVELS];

    /**
     * Appends the table item of the value, a table (see {@link #isTable}), to the items
     * written so far; {@code parameter} is its index among the values, for the messages.
     * The items are then the first end() bytes.
     *
     * @throws IllegalArgumentException if the value cannot be written, saying why and where
     */
    void write(Object table, int parameter) {
        this.parameter = parameter;
        writeTable(table, 1);
    }

    /** Where the items written so far end. */
    int end() {
        return pos;
    }

    /** Copies the items' bytes from {@code from} to {@code to} into the block at at. */
    void copy(int from, int to, byte[] block, int at) {
        System.arraycopy(out, from, block, at, to - from);
    }

    // ---- tables ----

    /** Writes the table at the given level (1 for the outermost), keys[1..depth-1] its path. */
    private void writeTable(Object table, int depth) {
        for (int d = 0; d < depth - 1; d++) {
            if (open[d] == table) {
                throw fail("the " + kind(table) + " at " + path(depth - 1) + " contains itself");
            }
        }
        if (depth > BlockGrammar.MAX_TABLE_DEPTH) {
            throw fail("the tables nest deeper than " + BlockGrammar.MAX_TABLE_DEPTH + " levels at "
                    + path(depth - 1));
        }
        if (depth >= keys.length) {
            int levels = Math.min(2 * keys.length, BlockGrammar.MAX_TABLE_DEPTH + 1);
            open = Arrays.copyOf(open, levels);
            keys = Arrays.copyOf(keys, levels);
            sequence = Arrays.copyOf(sequence, levels);
        }
        open[depth - 1] = table;
        if (table instanceof Map) {
            writeMap((Map<?, ?>) table, depth);
        } else if (isPrimitiveList(table)) {
            writePrimitives(table);
        } else {
            Object[] elements = table instanceof List ? ((List<?>) table).toArray()
                    : (Object[]) table;
            int n = elements.length;
            addTableHead(n, 0);
            // The path's level of this table is set only before a value that is not plain: only
            // those make messages. (The arrays are read from their fields each time, as a
            // nested table may grow them.)
            keys[depth] = null;
            for (int i = 0; i < n; i++) {
                // The element, read once: a reference array may change meanwhile.
                Object element = elements[i];
                if (!writePlain(element)) {
                    sequence[depth] = i + 1;
                    writeValue(element, depth);
                }
            }
        }
        open[depth - 1] = null;
    }

    /** Writes an array of primitives (see {@link #isPrimitiveList}) as a sequence. */
    private void writePrimitives(Object array) {
        if (array instanceof int[]) {
            int[] values = (int[]) array;
            addTableHead(values.length, 0);
            for (int value : values) {
                addNumber(value);
            }
        } else if (array instanceof long[]) {
            long[] values = (long[]) array;
            addTableHead(values.length, 0);
            for (long value : values) {
                addNumber((double) value);
            }
        } else if (array instanceof double[]) {
            double[] values = (double[]) array;
            addTableHead(values.length, 0);
            for (double value : values) {
                addNumber(value);
            }
        } else if (array instanceof float[]) {
            float[] values = (float[]) array;
            addTableHead(values.length, 0);
            for (float value : values) {
                addNumber(value);
            }
        } else if (array instanceof short[]) {
            short[] values = (short[]) array;
            addTableHead(values.length, 0);
            for (short value : values) {
                addNumber(value);
            }
        } else {
            boolean[] values = (boolean[]) array;
            addTableHead(values.length, 0);
            for (boolean value : values) {
                addBoolean(value);
            }
        }
    }

    private void writeMap(Map<?, ?> map, int depth) {
        Object[] entries = map.entrySet().toArray();
        Object[] pairs = new Object[2 * entries.length];
        int m = 0;
        HashMap<Double, Object> numberKeys = null;
        for (Object item : entries) {
            Map.Entry<?, ?> entry = (Map.Entry<?, ?>) item;
            Object value = entry.getValue();
            if (value == null) {
                continue;
            }
            Object key = entry.getKey();
            if (key instanceof Number) {
                double number = ((Number) key).doubleValue();
                if (number != number) {
                    throw fail(where("the map", depth) + " has a NaN key (" + key + ")");
                }
                Double lua = Double.valueOf(number == 0 ? 0.0 : number);
                if (entries.length > 1) {
                    if (numberKeys == null) {
                        numberKeys = new HashMap<Double, Object>();
                    }
                    Object other = numberKeys.put(lua, key);
                    if (other != null) {
                        throw fail(where("the map", depth) + " has the keys " + other + " and "
                                + key + ", which are one Lua key");
                    }
                }
                key = lua;
            } else if (!(key instanceof String) && !(key instanceof Boolean)) {
                throw fail(where("the map", depth) + (key == null ? " has a null key"
                        : " has a key of the unsupported type " + key.getClass().getName()
                                + " (accepted: String, Number and Boolean)"));
            }
            pairs[2 * m] = key;
            pairs[2 * m + 1] = value;
            m++;
        }
        addTableHead(0, m);
        for (int i = 0; i < m; i++) {
            Object key = pairs[2 * i];
            if (key instanceof Double) {
                addNumber(((Double) key).doubleValue());
            } else if (key instanceof String) {
                addString((String) key);
            } else {
                addBoolean(((Boolean) key).booleanValue());
            }
            Object value = pairs[2 * i + 1];
            if (!writePlain(value)) {
                keys[depth] = key;
                writeValue(value, depth);
            }
        }
    }

    /**
     * Writes the value when it is plain: null, a Boolean, Number, CharSequence or byte[]; says
     * whether it was.
     */
    private boolean writePlain(Object value) {
        if (value == null) {
            addNil();
        } else if (value instanceof Boolean) {
            addBoolean(((Boolean) value).booleanValue());
        } else if (value instanceof Number) {
            addNumber(((Number) value).doubleValue());
        } else if (value instanceof String) {
            addString((String) value);
        } else if (value instanceof CharSequence) {
            addString(value.toString());
        } else if (value instanceof byte[]) {
            addBytes((byte[]) value);
        } else {
            return false;
        }
        return true;
    }

    /**
     * Writes a value of the table at the given level that is not plain, keys[depth] its key:
     * a table, or else fails.
     */
    private void writeValue(Object value, int depth) {
        if (isTable(value)) {
            writeTable(value, depth + 1);
        } else {
            throw fail("the value at " + path(depth) + " has the unsupported type "
                    + value.getClass().getName() + " (accepted: Boolean, Number, CharSequence,"
                    + " byte[], List, Object[], Map and null)");
        }
    }

    // ---- messages ----

    private IllegalArgumentException fail(String what) {
        return new IllegalArgumentException("parameter " + parameter + ": " + what);
    }

    /** What, followed by " at " and the path of the table at the given level, if not 1. */
    private String where(String what, int depth) {
        return depth == 1 ? what : what + " at " + path(depth - 1);
    }

    private static String kind(Object table) {
        return table instanceof Map ? "map" : table instanceof List ? "list" : "array";
    }

    /** The path of the value at the given level: its keys, as Lua indexes, from level 1. */
    private String path(int depth) {
        StringBuilder text = new StringBuilder();
        for (int d = 1; d <= depth; d++) {
            Object key = keys[d] != null ? keys[d] : Integer.valueOf(sequence[d]);
            text.append('[');
            if (key instanceof String) {
                String string = (String) key;
                text.append('"');
                if (string.length() > MAX_PATH_KEY) {
                    text.append(string, 0, MAX_PATH_KEY).append("...");
                } else {
                    text.append(string);
                }
                text.append('"');
            } else if (key instanceof Double) {
                text.append(NumberText.numberText(((Double) key).doubleValue()));
            } else {
                text.append(key);
            }
            text.append(']');
            if (text.length() > MAX_PATH) {
                text.setLength(MAX_PATH);
                return text.append("...").toString();
            }
        }
        return text.toString();
    }
}
