package com.vantrixstudio.android.plugins.torvanel;

/**
 * The writer of {@link ParameterBlock#encode}: two passes over the values, the first for the
 * exact size of the block, the second writing it straight into an array of that size. The
 * table values (List, reference array, Map) are written whole by one {@link TableWriter} in
 * the first pass, one after the other, and each copied in the second.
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
