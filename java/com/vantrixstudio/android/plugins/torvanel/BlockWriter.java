package com.vantrixstudio.android.plugins.torvanel;

import java.util.Arrays;

/**
 * The writer of {@link ParameterBlock#encode}: two passes over the values, the first for the
 * exact size of the block, the second writing it straight into an array of that size. The
 * table values (List, reference array, Map) are written whole by one {@link TableWriter} in
 * the first pass, one after the other, and each copied in the second.
 *
 * <p>{@link #writePlain}, the writer of a Handler's results under {@code callJava}, writes the
 * common plain values in one pass instead, into a scratch array of the thread, and hands
 * anything else to {@link #write}.
 */
final class BlockWriter {
    private BlockWriter() {
    }

    // ---- the limits the packing relies on ----
    //
    // Between its passes the writer keeps two facts per value, packed in words (longs), so as
    // to allocate nothing for them: whether a value is a String of ASCII chars only (one bit
    // each, ASCII_SLOTS values), and the scale of a number's fixed-point form (SCALE_BITS bits
    // each, SCALE_SLOTS values). Values past the slots are looked at again in the second pass.
    // Java takes a shift distance modulo the word size, so a slot index past its word does not
    // fail: it lands on the slot of another value. Hence the bounds below, checked when the
    // class is initialised:
    //  - ASCII_SLOTS * 1 bit and SCALE_SLOTS * SCALE_BITS bits fit one long each;
    //  - every scale fits its slot: NumberText.MAX_SCALE < 2^SCALE_BITS (only the scales of
    //    numbers that have a fixed-point form are packed and unpacked, so the -1 of "none",
    //    which would set every bit above its slot, never is);
    //  - every scale has its power of ten as an exact double:
    //    NumberText.MAX_SCALE <= NumberText.MAX_EXACT_POWER.

    /** How many values, the first ones, have their ASCII bit kept between the passes. */
    static final int ASCII_SLOTS = Long.SIZE;

    /** The bits of the slot that keeps the scale of a value between the passes. */
    static final int SCALE_BITS = 4;

    /** How many values, the first ones, have their scale kept between the passes. */
    static final int SCALE_SLOTS = Long.SIZE / SCALE_BITS;

    private static final long SCALE_MASK = (1L << SCALE_BITS) - 1;

    static {
        if (ASCII_SLOTS > Long.SIZE || SCALE_SLOTS * SCALE_BITS > Long.SIZE) {
            throw new ExceptionInInitializerError("the slots of a value do not fit a long");
        }
        if (NumberText.MAX_SCALE > SCALE_MASK) {
            throw new ExceptionInInitializerError(
                    "the scale " + NumberText.MAX_SCALE + " does not fit " + SCALE_BITS + " bits");
        }
        if (NumberText.MAX_SCALE > NumberText.MAX_EXACT_POWER) {
            throw new ExceptionInInitializerError(
                    "10^" + NumberText.MAX_SCALE + " is not a double exactly");
        }
    }

    // ---- writing ----

    /** Strings shorter than this are copied char by char: quicker than a bulk copy. */
    private static final int SHORT_COPY = 16;

    /** The byte that Java's UTF-8 encoder writes for a surrogate without its partner. */
    private static final byte UNPAIRED_SURROGATE = '?';

    /**
     * Writes the values as {@link ParameterBlock#encode} describes; null writes none. Without
     * {@code tables}, a List, Object[] or Map value is refused as any other unsupported type.
     */
    @SuppressWarnings("deprecation")
    static byte[] write(Object[] values, boolean tables) {
        int count = values == null ? 0 : values.length;
        // First pass: the exact size, so that the block is written straight into its array.
        // Texts that only a String can give (other CharSequences, numbers in the general form)
        // are made once here and kept for the second pass. Bit i of ascii says that value i,
        // one of the first ASCII_SLOTS, is a String of ASCII chars only, whose bytes are its
        // chars; slot i of scales (bits SCALE_BITS * i up) holds the scale of value i, one of
        // the first SCALE_SLOTS, when it is a number written in its fixed-point form.
        String[] texts = null;
        // The table values' items, written one after the other by one writer; tableEnds[i]
        // is where that of value i ends, 0 for a value that is not a table (an item is never
        // empty).
        TableWriter tableWriter = null;
        int[] tableEnds = null;
        long ascii = 0;
        long scales = 0;
        long size = NumberText.decimalLength(count) + 1;
        for (int i = 0; i < count; i++) {
            Object value = values[i];
            if (value == null) {
                size += 4;
            } else if (value instanceof Boolean) {
                size += 3;
            } else if (value instanceof Number) {
                double number = ((Number) value).doubleValue();
                int scale = NumberText.fixedPointScale(number);
                int length;
                if (scale >= 0 && isValueClass(value)) {
                    length = NumberText.fixedPointLength(number, scale);
                    if (i < SCALE_SLOTS) {
                        scales |= (long) scale << (SCALE_BITS * i);
                    }
                } else {
                    // A Number that might change between the passes (AtomicLong, a class of
                    // the caller's) is read once, here.
                    if (texts == null) {
                        texts = new String[count];
                    }
                    texts[i] = scale < 0 ? NumberText.generalNumberText(number)
                            : NumberText.numberText(number);
                    length = texts[i].length();
                }
                size += 3 + NumberText.decimalLength(length) + length;
            } else if (value instanceof String) {
                String string = (String) value;
                int length = asciiLength(string);
                if (length < 0) {
                    length = utf8Length(string);
                } else if (i < ASCII_SLOTS) {
                    ascii |= 1L << i;
                }
                size += itemSize(length);
            } else if (value instanceof CharSequence) {
                if (texts == null) {
                    texts = new String[count];
                }
                texts[i] = value.toString();
                size += itemSize(utf8Length(texts[i]));
            } else if (value instanceof byte[]) {
                size += itemSize(((byte[]) value).length);
            } else if (tables && TableWriter.isTable(value)) {
                if (tableWriter == null) {
                    tableWriter = new TableWriter();
                    tableEnds = new int[count];
                }
                int start = tableWriter.end();
                tableWriter.write(value, i);
                tableEnds[i] = tableWriter.end();
                size += tableEnds[i] - start;
            } else if (TableWriter.isTable(value)) {
                throw new IllegalArgumentException("parameter " + i + " is a table ("
                        + value.getClass().getName() + "), which callJava does not carry"
                        + " (torvanel.call does)");
            } else {
                throw new IllegalArgumentException("parameter " + i + " has the unsupported type "
                        + value.getClass().getName()
                        + (tables ? " (accepted: Boolean, Number, CharSequence, byte[], List,"
                                + " Object[], Map and null)"
                                : " (accepted: Boolean, Number, CharSequence, byte[] and null)"));
            }
        }
        if (size > Integer.MAX_VALUE - 8) {
            throw new OutOfMemoryError("parameter block of " + size + " bytes");
        }
        byte[] out = new byte[(int) size];
        int tableStart = 0;
        int pos = NumberText.writeDecimal(out, 0, count);
        out[pos++] = '#';
        for (int i = 0; i < count; i++) {
            Object value = values[i];
            String text = texts == null ? null : texts[i];
            if (value == null) {
                out[pos++] = 'S';
                out[pos++] = '0';
                out[pos++] = '*';
                out[pos++] = '#';
            } else if (value instanceof Boolean) {
                out[pos++] = 'B';
                out[pos++] = ((Boolean) value) ? (byte) '1' : (byte) '0';
                out[pos++] = '#';
            } else if (value instanceof Number) {
                out[pos++] = 'N';
                if (text == null) {
                    double number = ((Number) value).doubleValue();
                    int scale = i < SCALE_SLOTS ? (int) ((scales >>> (SCALE_BITS * i)) & SCALE_MASK)
                            : NumberText.fixedPointScale(number);
                    pos = NumberText.writeFixedPointItem(out, pos, number, scale);
                } else {
                    pos = NumberText.writeDecimal(out, pos, text.length());
                    out[pos++] = '*';
                    text.getBytes(0, text.length(), out, pos); // ASCII: each char as its byte
                    pos += text.length();
                }
                out[pos++] = '#';
            } else if (value instanceof byte[]) {
                byte[] payload = (byte[]) value;
                out[pos++] = 'S';
                pos = NumberText.writeDecimal(out, pos, payload.length);
                out[pos++] = '*';
                System.arraycopy(payload, 0, out, pos, payload.length);
                pos += payload.length;
                out[pos++] = '#';
            } else if (tableEnds != null && tableEnds[i] != 0) {
                int tableEnd = tableEnds[i];
                tableWriter.copy(tableStart, tableEnd, out, pos);
                pos += tableEnd - tableStart;
                tableStart = tableEnd;
            } else {
                String string = text != null ? text : (String) value;
                out[pos++] = 'S';
                if (i < ASCII_SLOTS && (ascii & (1L << i)) != 0) {
                    int length = string.length();
                    pos = NumberText.writeDecimal(out, pos, length);
                    out[pos++] = '*';
                    if (length < SHORT_COPY) {
                        for (int c = 0; c < length; c++) {
                            out[pos + c] = (byte) string.charAt(c);
                        }
                    } else {
                        string.getBytes(0, length, out, pos);
                    }
                    pos += length;
                } else {
                    pos = NumberText.writeDecimal(out, pos, utf8Length(string));
                    out[pos++] = '*';
                    pos = writeUtf8(out, pos, string);
                }
                out[pos++] = '#';
            }
        }
        return out;
    }

    // ---- plain values in one pass ----

    /** The size of the array into which {@link #writePlain} writes a block before copying it. */
    static final int SCRATCH_SIZE = 256;

    /**
     * Room that a number item of the fixed-point form never exceeds: the tag, a two-digit
     * length, the '*', at most 18 chars of text (a sign, 16 digits or the 10 of the largest
     * scale, a point) and the '#'.
     */
    private static final int NUMBER_ITEM_ROOM = 23;

    /** Room that a string item takes besides its chars: the tag, '*', '#' and the length. */
    private static final int STRING_ITEM_ROOM = 3 + 10;

    /**
     * A scratch array and the one thread that writes into it. Its fields are final, so a thread
     * that finds it in {@link #scratch} sees them as they were made.
     */
    private static final class Scratch {
        final Thread owner;
        final byte[] bytes = new byte[SCRATCH_SIZE];

        Scratch(Thread owner) {
            this.owner = owner;
        }
    }

    /**
     * The scratch array of the thread that last wrote plain values, in practice the Lua
     * thread. Any other thread makes one of its own and leaves it here in its place, so no
     * two threads ever write into one array; and {@link #writePlain} runs no code but that of
     * the platform's value classes while it writes, so no other write on the same thread can
     * begin meanwhile.
     */
    private static Scratch scratch;

    /**
     * Writes the values as {@code write(values, false)} does, the same bytes and the same
     * failures, in one pass: Strings of ASCII chars, Booleans, nulls, and Doubles, Integers and
     * Longs of the fixed-point form, each as the second pass of {@link #write} would write it,
     * into a scratch array from which the block is copied. Values of any other kind, or a
     * block that does not fit the scratch array, are handed to {@link #write}, which writes
     * them from the start, so nothing is read twice but value classes.
     */
    static byte[] writePlain(Object[] values) {
        if (values == null || values.length > SCRATCH_SIZE / 3) {
            return write(values, false);
        }
        Thread thread = Thread.currentThread();
        Scratch own = scratch;
        if (own == null || own.owner != thread) {
            own = new Scratch(thread);
            scratch = own;
        }
        byte[] out = own.bytes;
        int count = values.length;
        int pos = NumberText.writeDecimal(out, 0, count);
        out[pos++] = '#';
        for (int i = 0; i < count; i++) {
            Object value = values[i];
            if (value instanceof String) {
                String string = (String) value;
                int length = string.length();
                if (length > SCRATCH_SIZE - STRING_ITEM_ROOM - pos) {
                    return write(values, false);
                }
                out[pos++] = 'S';
                pos = NumberText.writeDecimal(out, pos, length);
                out[pos++] = '*';
                for (int c = 0; c < length; c++) {
                    char ch = string.charAt(c);
                    if (ch >= 0x80) {
                        return write(values, false);
                    }
                    out[pos + c] = (byte) ch;
                }
                pos += length;
                out[pos++] = '#';
                continue;
            }
            if (pos > SCRATCH_SIZE - NUMBER_ITEM_ROOM) {
                return write(values, false);
            }
            if (value instanceof Boolean) {
                out[pos] = 'B';
                out[pos + 1] = ((Boolean) value) ? (byte) '1' : (byte) '0';
                out[pos + 2] = '#';
                pos += 3;
            } else if (value instanceof Double || value instanceof Integer
                    || value instanceof Long) {
                out[pos] = 'N';
                int end = NumberText.writeFixedPointItem(out, pos + 1,
                        ((Number) value).doubleValue());
                if (end < 0) {
                    return write(values, false);
                }
                out[end] = '#';
                pos = end + 1;
            } else if (value == null) {
                out[pos] = 'S';
                out[pos + 1] = '0';
                out[pos + 2] = '*';
                out[pos + 3] = '#';
                pos += 4;
            } else {
                return write(values, false);
            }
        }
        return Arrays.copyOf(out, pos);
    }

    /**
     * Whether the Number is of one of the common platform classes whose instances never
     * change, so that the writer may read it in both passes.
     */
    private static boolean isValueClass(Object number) {
        Class<?> type = number.getClass();
        return type == Double.class || type == Integer.class || type == Long.class;
    }

    private static long itemSize(int payloadLength) {
        return 3L + NumberText.decimalLength(payloadLength) + payloadLength;
    }

    // ---- strings ----

    /** The length of the text when every char is ASCII (below 0x80), else -1. */
    static int asciiLength(String text) {
        int n = text.length();
        for (int i = 0; i < n; i++) {
            if (text.charAt(i) >= 0x80) {
                return -1;
            }
        }
        return n;
    }

    /** The byte length of the text in UTF-8, each unpaired surrogate counted as one byte. */
    static int utf8Length(String text) {
        int n = text.length();
        long length = n;
        for (int i = 0; i < n; i++) {
            char c = text.charAt(i);
            if (c >= 0x80) {
                if (c < 0x800) {
                    length += 1;
                } else if (Character.isHighSurrogate(c) && i + 1 < n
                        && Character.isLowSurrogate(text.charAt(i + 1))) {
                    length += 2; // four bytes for the two chars
                    i++;
                } else if (!Character.isSurrogate(c)) {
                    length += 2;
                }
            }
        }
        if (length > Integer.MAX_VALUE) {
            throw new OutOfMemoryError("string of " + length + " UTF-8 bytes");
        }
        return (int) length;
    }

    /** Writes the text in UTF-8 as {@link String#getBytes} does; returns the end position. */
    static int writeUtf8(byte[] out, int pos, String text) {
        int n = text.length();
        for (int i = 0; i < n; i++) {
            char c = text.charAt(i);
            if (c < 0x80) {
                out[pos++] = (byte) c;
            } else if (c < 0x800) {
                out[pos++] = (byte) (0xc0 | (c >> 6));
                out[pos++] = (byte) (0x80 | (c & 0x3f));
            } else if (Character.isSurrogate(c)) {
                char low = i + 1 < n ? text.charAt(i + 1) : 0;
                if (Character.isHighSurrogate(c) && Character.isLowSurrogate(low)) {
                    int code = Character.toCodePoint(c, low);
                    out[pos++] = (byte) (0xf0 | (code >> 18));
                    out[pos++] = (byte) (0x80 | ((code >> 12) & 0x3f));
                    out[pos++] = (byte) (0x80 | ((code >> 6) & 0x3f));
                    out[pos++] = (byte) (0x80 | (code & 0x3f));
                    i++;
                } else {
                    out[pos++] = UNPAIRED_SURROGATE;
                }
            } else {
                out[pos++] = (byte) (0xe0 | (c >> 12));
                out[pos++] = (byte) (0x80 | ((c >> 6) & 0x3f));
                out[pos++] = (byte) (0x80 | (c & 0x3f));
            }
        }
        return pos;
    }
}
