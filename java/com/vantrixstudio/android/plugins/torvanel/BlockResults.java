package com.vantrixstudio.android.plugins.torvanel;

import java.util.Arrays;

/**
 * The {@link Torvanel.Results} of a typed handler's call: the result block, written as the
 * values come.
 *
 * <p>Each item is written at once into a buffer that is kept from call to call, with the
 * bytes of {@link ParameterBlock#encode} for the same value. Only the counts are unknown until
 * the end: the block's count is written when the call {@link #finish}es, into room kept for
 * the longest one at the buffer's start, and a table's counts at its {@link #endTable()}, into
 * room kept for the longest head where it began. Each count is written at the end of its room
 * and the bytes it leaves unused are noted, so that finishing copies the buffer into the one
 * array of the block's exact size, the unused bytes left out. That array is all a call
 * allocates (besides the text of a number with no fixed-point form, and a CharSequence's
 * toString() when it is not a String).
 *
 * <p>Each method refuses what would make a block that Lua cannot read, or one that the call
 * cannot carry, with an {@link IllegalArgumentException} that leaves the results as they were.
 * Not thread-safe; used by one call at a time.
 */
final class BlockResults extends Torvanel.Results {
    /** The room kept for the block's count: ten digits and '#'. */
    private static final int COUNT_ROOM = 11;

    /** The room kept for a table's head: 'T', ten digits, '*', ten digits and '#'. */
    private static final int HEAD_ROOM = 23;

    /**
     * The most bytes a number item in the fixed-point form takes: 'N', a length of two digits,
     * '*', a sign, 16 digits (below 2^53), a point and '#'.
     */
    private static final int FIXED_POINT_ITEM = 23;

    /** ASCII strings shorter than this are copied char by char: quicker than a bulk copy. */
    private static final int SHORT_COPY = 16;

    /** The bytes that the buffer starts with. */
    private static final int FIRST_BYTES = 256;

    /** A buffer that grew beyond this many bytes is dropped when the call closes. */
    private static final int KEPT_BYTES = 1 << 16;

    /** The tables whose heads are noted before the notes first grow. */
    private static final int FIRST_TABLES = 16;

    /** Tables noted beyond this many are dropped when the call closes. */
    private static final int KEPT_TABLES = 1 << 12;

    private static final String PREFIX = "the handler's results cannot be sent to Lua: ";

    /** The items written so far: out[COUNT_ROOM..pos), with the room of each table's head. */
    private byte[] out = new byte[FIRST_BYTES];
    private int pos;

    /** Whether a call is open; whether it carries tables (call and request, not callJava). */
    private boolean active;
    private boolean tables;

    /** The values at the top level. */
    private int count;

    /** The tables open, 0 at the top level; level d is the table the values go into. */
    private int depth;

    /** Whether the innermost open table has a key that waits for its value. */
    private boolean keyWaiting;

    /** Of each open level: its sequence values, its pairs, and which table it is. */
    private final int[] sequence = new int[TableWriter.MAX_TABLE_DEPTH + 1];
    private final int[] pairs = new int[TableWriter.MAX_TABLE_DEPTH + 1];
    private final int[] tableOf = new int[TableWriter.MAX_TABLE_DEPTH + 1];

    /**
     * Of each table begun in the call, in the order begun (so in the order of the buffer):
     * where its head's room starts, and the bytes at the start of the room that its head left
     * unused.
     */
    private int[] roomAt = new int[FIRST_TABLES];
    private int[] unused = new int[FIRST_TABLES];
    private int tableCount;

    // ---- the call ----

    /** Begins the results of a call; {@code tables} says whether it carries tables. */
    void open(boolean tables) {
        this.tables = tables;
        count = 0;
        depth = 0;
        keyWaiting = false;
        tableCount = 0;
        pos = COUNT_ROOM;
        active = true;
    }

    /**
     * The block of the results.
     *
     * @throws IllegalArgumentException if a table is still open
     */
    byte[] finish() {
        if (depth > 0) {
            throw new IllegalArgumentException(PREFIX + (depth == 1 ? "a table is"
                    : depth + " tables are") + " still open (beginTable() without endTable())");
        }
        int headLength = NumberText.decimalLength(count) + 1;
        int start = COUNT_ROOM - headLength;
        NumberText.writeDecimal(out, start, count);
        out[COUNT_ROOM - 1] = '#';
        if (tableCount == 0) {
            return Arrays.copyOfRange(out, start, pos);
        }
        long size = pos - start;
        for (int t = 0; t < tableCount; t++) {
            size -= unused[t];
        }
        byte[] block = new byte[(int) size];
        int from = start;
        int to = 0;
        for (int t = 0; t < tableCount; t++) {
            int gap = roomAt[t];
            System.arraycopy(out, from, block, to, gap - from);
            to += gap - from;
            from = gap + unused[t];
        }
        System.arraycopy(out, from, block, to, pos - from);
        return block;
    }

    /** Ends the call: the results refuse everything until the next one opens. */
    void close() {
        active = false;
        if (out.length > KEPT_BYTES) {
            out = new byte[FIRST_BYTES];
        }
        if (roomAt.length > KEPT_TABLES) {
            roomAt = new int[FIRST_TABLES];
            unused = new int[FIRST_TABLES];
        }
    }

    // ---- values ----

    @Override
    public Torvanel.Results add(boolean value) {
        countValue();
        room(3);
        writeBoolean(value);
        return this;
    }

    @Override
    public Torvanel.Results add(double value) {
        countValue();
        writeNumber(value);
        return this;
    }

    @Override
    public Torvanel.Results add(long value) {
        // What encode writes for a Long, its doubleValue(): exact below 2^53 in magnitude.
        return add((double) value);
    }

    @Override
    public Torvanel.Results add(CharSequence value) {
        String text = value == null ? "" : value.toString();
        countValue();
        writeString(text);
        return this;
    }

    @Override
    public Torvanel.Results add(byte[] value) {
        countValue();
        if (value == null) {
            room(4);
            out[pos++] = 'S';
            out[pos++] = '0';
            out[pos++] = '*';
            out[pos++] = '#';
        } else {
            room(13L + value.length);
            out[pos++] = 'S';
            pos = NumberText.writeDecimal(out, pos, value.length);
            out[pos++] = '*';
            System.arraycopy(value, 0, out, pos, value.length);
            pos += value.length;
            out[pos++] = '#';
        }
        return this;
    }

    // ---- tables ----

    @Override
    public Torvanel.Results beginTable() {
        checkActive();
        if (!tables) {
            throw new IllegalArgumentException(
                    "beginTable(): callJava carries no tables (torvanel.call does)");
        }
        if (depth == TableWriter.MAX_TABLE_DEPTH) {
            throw new IllegalArgumentException("beginTable(): the tables would nest deeper than "
                    + TableWriter.MAX_TABLE_DEPTH + " levels");
        }
        if (tableCount == roomAt.length) {
            roomAt = Arrays.copyOf(roomAt, 2 * tableCount);
            unused = Arrays.copyOf(unused, 2 * tableCount);
        }
        room(HEAD_ROOM);
        countValue();
        depth++;
        sequence[depth] = 0;
        pairs[depth] = 0;
        tableOf[depth] = tableCount;
        roomAt[tableCount++] = pos;
        pos += HEAD_ROOM;
        return this;
    }

    @Override
    public Torvanel.Results key(CharSequence key) {
        if (key == null) {
            checkActive();
            throw new IllegalArgumentException("key(null): a table key cannot be null");
        }
        String text = key.toString();
        countKey();
        writeString(text);
        return this;
    }

    @Override
    public Torvanel.Results key(double key) {
        if (key != key) {
            checkActive();
            throw new IllegalArgumentException("key(NaN): a table key cannot be NaN");
        }
        countKey();
        // Lua has one zero key, written as encode writes it.
        writeNumber(key == 0 ? 0.0 : key);
        return this;
    }

    @Override
    public Torvanel.Results key(long key) {
        return key((double) key);
    }

    @Override
    public Torvanel.Results key(boolean key) {
        countKey();
        room(3);
        writeBoolean(key);
        return this;
    }

    @Override
    public Torvanel.Results endTable() {
        checkActive();
        if (depth == 0) {
            throw new IllegalArgumentException("endTable() without an open table");
        }
        if (keyWaiting) {
            throw new IllegalArgumentException("endTable() while a key waits for its value");
        }
        int n = sequence[depth];
        int m = pairs[depth];
        int table = tableOf[depth];
        int headLength = 3 + NumberText.decimalLength(n) + NumberText.decimalLength(m);
        int at = roomAt[table] + HEAD_ROOM - headLength;
        out[at] = 'T';
        at = NumberText.writeDecimal(out, at + 1, n);
        out[at++] = '*';
        at = NumberText.writeDecimal(out, at, m);
        out[at] = '#';
        unused[table] = HEAD_ROOM - headLength;
        depth--;
        return this;
    }

    // ---- the counts ----

    private void checkActive() {
        if (!active) {
            throw new IllegalStateException("the results are valid only during the handler's call");
        }
    }

    /** Counts a value about to be written: at the top level, a key's, or the sequence's. */
    private void countValue() {
        checkActive();
        if (depth == 0) {
            count++;
        } else if (keyWaiting) {
            keyWaiting = false;
            pairs[depth]++;
        } else if (pairs[depth] > 0) {
            throw new IllegalArgumentException("a sequence value after the table's pairs began:"
                    + " every value after the first key(...) needs a key of its own");
        } else {
            sequence[depth]++;
        }
    }

    /** Counts a key about to be written, which then waits for its value. */
    private void countKey() {
        checkActive();
        if (depth == 0) {
            throw new IllegalArgumentException("key(...) outside a table (beginTable() first)");
        }
        if (keyWaiting) {
            throw new IllegalArgumentException(
                    "key(...) while the key before it waits for its value");
        }
        keyWaiting = true;
    }

    // ---- items ----

    private void writeBoolean(boolean value) {
        out[pos++] = 'B';
        out[pos++] = value ? (byte) '1' : (byte) '0';
        out[pos++] = '#';
    }

    @SuppressWarnings("deprecation")
    private void writeNumber(double value) {
        room(FIXED_POINT_ITEM);
        byte[] bytes = out;
        bytes[pos] = 'N';
        int end = NumberText.writeFixedPointItem(bytes, pos + 1, value);
        if (end >= 0) {
            pos = end;
        } else {
            String text = NumberText.generalNumberText(value);
            int length = text.length();
            room(14 + length);
            out[pos++] = 'N';
            pos = NumberText.writeDecimal(out, pos, length);
            out[pos++] = '*';
            text.getBytes(0, length, out, pos); // ASCII: each char as its byte
            pos += length;
        }
        out[pos++] = '#';
    }

    @SuppressWarnings("deprecation")
    private void writeString(String text) {
        int length = BlockWriter.asciiLength(text);
        boolean ascii = length >= 0;
        if (!ascii) {
            length = BlockWriter.utf8Length(text);
        }
        room(13L + length);
        out[pos++] = 'S';
        pos = NumberText.writeDecimal(out, pos, length);
        out[pos++] = '*';
        if (ascii) {
            byte[] bytes = out;
            if (length < SHORT_COPY) {
                for (int c = 0; c < length; c++) {
                    bytes[pos + c] = (byte) text.charAt(c);
                }
            } else {
                text.getBytes(0, length, bytes, pos); // each char as its byte
            }
            pos += length;
        } else {
            pos = BlockWriter.writeUtf8(out, pos, text);
        }
        out[pos++] = '#';
    }

    /** Makes room for at least the given number of bytes after pos. */
    private void room(long bytes) {
        long needed = pos + bytes;
        if (needed <= out.length) {
            return;
        }
        if (needed > Integer.MAX_VALUE - 8) {
            throw new OutOfMemoryError("parameter block of more than " + needed + " bytes");
        }
        long grown = Math.max(needed, Math.min(2L * out.length, Integer.MAX_VALUE - 8));
        out = Arrays.copyOf(out, (int) grown);
    }
}
