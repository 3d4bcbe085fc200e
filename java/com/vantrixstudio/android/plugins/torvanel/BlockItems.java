package com.vantrixstudio.android.plugins.torvanel;

/**
 * The writers of the block's head and of each item form, and the sizes they take: every writer
 * of blocks ({@link BlockWriter} straight into an array of the block's exact size or into its
 * scratch array, {@link TableWriter} and {@link BlockResults} into a {@link BlockBuffer})
 * writes its items here, and sizes them with the constants and functions below.
 *
 * <p>Each writer takes the array and the position of the item, which the caller has made room
 * for, and returns the position after it. The room an item takes at most is
 * {@link #BOOLEAN_ITEM}, {@link #NIL_ITEM}, {@link #FIXED_POINT_ITEM}, {@link #TABLE_HEAD_ROOM},
 * or {@link #PAYLOAD_ROOM} more than the payload of a number or string item; the block's head
 * takes {@link #HEAD_ROOM} at most.
 */
final class BlockItems {
    private BlockItems() {
    }

    /** A boolean item: {@code "B1#"} or {@code "B0#"}. */
    static final int BOOLEAN_ITEM = 3;

    /** The item of a Java null: the empty string, {@code "S0*#"}. */
    static final int NIL_ITEM = 4;

    /**
     * The most a number item in the fixed-point form takes: the tag, a length of two digits,
     * the '*', the text and the '#'.
     */
    static final int FIXED_POINT_ITEM = 1 + 2 + 1 + NumberText.MAX_FIXED_POINT_LENGTH + 1;

    /** The most digits of a count or length: those of {@link Integer#MAX_VALUE}. */
    private static final int MAX_DIGITS = 10;

    /**
     * The most a number or string item takes besides its payload: the tag, the length, the '*'
     * and the '#'.
     */
    static final int PAYLOAD_ROOM = 1 + MAX_DIGITS + 1 + 1;

    /** The most a table item's head takes: 'T', the sequence count, '*', the pair count, '#'. */
    static final int TABLE_HEAD_ROOM = 1 + MAX_DIGITS + 1 + MAX_DIGITS + 1;

    /** The most the block's head takes: the count and '#'. */
    static final int HEAD_ROOM = MAX_DIGITS + 1;

    /** ASCII strings shorter than this are copied char by char: quicker than a bulk copy. */
    private static final int SHORT_COPY = 16;

    /** The byte that Java's UTF-8 encoder writes for a surrogate without its partner. */
    private static final byte UNPAIRED_SURROGATE = '?';

    // ---- sizes ----

    /** The bytes of the block's head for that count. */
    static int headSize(int count) {
        return NumberText.decimalLength(count) + 1;
    }

    /** The bytes of a number or string item whose payload has that length. */
    static long payloadItemSize(int length) {
        return 3L + NumberText.decimalLength(length) + length;
    }

    /** The bytes of a table item's head for n sequence values and m pairs. */
    static int tableHeadSize(int n, int m) {
        return 3 + NumberText.decimalLength(n) + NumberText.decimalLength(m);
    }

    // ---- the head and the items ----

    /** The block's head: the count and '#'. */
    static int writeHead(byte[] out, int pos, int count) {
        pos = NumberText.writeDecimal(out, pos, count);
        out[pos] = '#';
        return pos + 1;
    }

    static int writeBoolean(byte[] out, int pos, boolean value) {
        out[pos] = 'B';
        out[pos + 1] = value ? (byte) '1' : (byte) '0';
        out[pos + 2] = '#';
        return pos + BOOLEAN_ITEM;
    }

    /** The item of a Java null, the empty string. */
    static int writeNil(byte[] out, int pos) {
        out[pos] = 'S';
        out[pos + 1] = '0';
        out[pos + 2] = '*';
        out[pos + 3] = '#';
        return pos + NIL_ITEM;
    }

    /**
     * The number item of a value in its fixed-point form, given its scale (that of
     * {@link NumberText#fixedPointScale}, not -1).
     */
    static int writeFixedPoint(byte[] out, int pos, double value, int scale) {
        out[pos] = 'N';
        pos = NumberText.writeFixedPointItem(out, pos + 1, value, scale);
        out[pos] = '#';
        return pos + 1;
    }

    /**
     * The number item of a value in its fixed-point form, finding the scale as it writes; -1,
     * having written the tag at most, when the value has none.
     */
    static int writeFixedPoint(byte[] out, int pos, double value) {
        out[pos] = 'N';
        pos = NumberText.writeFixedPointItem(out, pos + 1, value);
        if (pos < 0) {
            return -1;
        }
        out[pos] = '#';
        return pos + 1;
    }

    /** The number item of a number text, which is ASCII. */
    @SuppressWarnings("deprecation")
    static int writeNumberText(byte[] out, int pos, String text) {
        int length = text.length();
        out[pos] = 'N';
        pos = NumberText.writeDecimal(out, pos + 1, length);
        out[pos++] = '*';
        text.getBytes(0, length, out, pos); // ASCII: each char as its byte
        pos += length;
        out[pos] = '#';
        return pos + 1;
    }

    /**
     * The string item of the first length chars of a String, each as its byte, which they are
     * when they are ASCII. A caller that does not know them to be ASCII has them
     * {@code checked} as they are copied: then at the first char that is not, the result is -1,
     * having written part of the item.
     */
    @SuppressWarnings("deprecation")
    static int writeAscii(byte[] out, int pos, String string, int length, boolean checked) {
        out[pos] = 'S';
        pos = NumberText.writeDecimal(out, pos + 1, length);
        out[pos++] = '*';
        if (checked || length < SHORT_COPY) {
            for (int c = 0; c < length; c++) {
                char ch = string.charAt(c);
                if (checked && ch >= 0x80) {
                    return -1;
                }
                out[pos + c] = (byte) ch;
            }
        } else {
            string.getBytes(0, length, out, pos); // each char as its byte
        }
        pos += length;
        out[pos] = '#';
        return pos + 1;
    }

    /** The string item of a String in UTF-8, whose {@link #utf8Length} is given. */
    static int writeUtf8(byte[] out, int pos, String string, int utf8Length) {
        out[pos] = 'S';
        pos = NumberText.writeDecimal(out, pos + 1, utf8Length);
        out[pos++] = '*';
        pos = encodeUtf8(out, pos, string);
        out[pos] = '#';
        return pos + 1;
    }

    /** The string item of exactly these bytes. */
    static int writeBytes(byte[] out, int pos, byte[] payload) {
        out[pos] = 'S';
        pos = NumberText.writeDecimal(out, pos + 1, payload.length);
        out[pos++] = '*';
        System.arraycopy(payload, 0, out, pos, payload.length);
        pos += payload.length;
        out[pos] = '#';
        return pos + 1;
    }

    /** The head of a table item of n sequence values and m pairs. */
    static int writeTableHead(byte[] out, int pos, int n, int m) {
        out[pos] = 'T';
        pos = NumberText.writeDecimal(out, pos + 1, n);
        out[pos++] = '*';
        pos = NumberText.writeDecimal(out, pos, m);
        out[pos] = '#';
        return pos + 1;
    }

    // ---- strings in UTF-8 ----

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
    static int encodeUtf8(byte[] out, int pos, String text) {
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
