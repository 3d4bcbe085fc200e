package com.vantrixstudio.android.plugins.torvanel;

/**
 * The texts of the refusal of a malformed parameter block, which {@link CheckedReader} alone
 * makes: {@link ParameterBlock#decode}, {@link ParameterBlock#decodeRaw} and a typed handler's
 * parameters give the same text for the same block.
 *
 * <p>A text reads {@code malformed parameter block: }, where the fault is, what it is, and
 * {@code  at byte offset } and the offset where it was found. Where it is: {@code head} (the
 * count and its '#'), {@code item i of n} (from 1), and inside a table item
 * {@code item i of n: the table} (its own head and keys) or {@code item i of n: at [k]...}
 * (the path in Lua terms: sequence positions from 1, string keys quoted, number keys as their
 * block text, booleans as {@code true}/{@code false}). What it is names the part and what was
 * found instead, a byte as {@code 'c'} when it is printable ASCII and as {@code byte 0xNN}
 * otherwise; a text from the block shows printable ASCII as it is and other chars as
 * {@code \xNN}, and is cut after 40 chars.
 *
 * <p>A well-formed block that decode still cannot read, two string keys of one table whose
 * bytes differ but decode to one String, is refused with a text that begins
 * {@code parameter block: } and shows both keys' bytes ({@link #bytes}).
 */
final class BlockMessages {
    private BlockMessages() {
    }

    /** A text from the block is cut after this many chars. */
    private static final int MAX_TEXT = 40;

    /** The path of a message stops growing once it is longer than this many chars. */
    private static final int MAX_PATH = 160;

    static IllegalArgumentException nullBlock() {
        return new IllegalArgumentException("parameter block is null");
    }

    /** The refusal: what is wrong, where it is first, and the offset. */
    static IllegalArgumentException malformed(String what, int offset) {
        return new IllegalArgumentException(
                "malformed parameter block: " + what + " at byte offset " + offset);
    }

    static String head() {
        return "head";
    }

    /** Item index (from 0) of the block's count items. */
    static String item(int index, int count) {
        return "item " + (index + 1) + " of " + count;
    }

    /**
     * Inside a table item: the table itself for depth 0, else the path of keys[1..depth], a
     * null key standing for the position sequence[d] of a sequence.
     */
    static String inTable(Object[] keys, int[] sequence, int depth) {
        if (depth == 0) {
            return "the table";
        }
        StringBuilder path = new StringBuilder("at ");
        for (int d = 1; d <= depth; d++) {
            if (path.length() > MAX_PATH) {
                path.append("...");
                break;
            }
            path.append('[').append(keys[d] != null ? key(keys[d])
                    : Integer.toString(sequence[d])).append(']');
        }
        return path.toString();
    }

    /** A key read from a block: a String, a Double or a Boolean. */
    static String key(Object key) {
        if (key instanceof String) {
            return "\"" + printable((String) key) + "\"";
        }
        if (key instanceof Double) {
            return NumberText.numberText(((Double) key).doubleValue());
        }
        return String.valueOf(key);
    }

    /** What was found at pos: the byte there, or the end of the block. */
    static String found(byte[] block, int pos) {
        return pos < block.length ? describe(block[pos]) : "the end of the block";
    }

    static String describe(byte b) {
        int c = b & 0xff;
        if (c > 0x20 && c < 0x7f) {
            return "'" + (char) c + "'";
        }
        return "byte 0x" + hex(c);
    }

    /** Why there is no count or length at pos: the part is {@code what}. */
    static String noDecimal(byte[] block, int pos, String what) {
        if (pos >= block.length || block[pos] < '0' || block[pos] > '9') {
            return what + " is missing: expected a decimal digit, found " + found(block, pos);
        }
        return what + (block[pos] == '0' ? " has a leading zero" : " is too large");
    }

    /** The text of a number item that is not a number, its bytes each as a char. */
    static String notANumber(String text) {
        return "\"" + printable(text) + "\" is not a number";
    }

    /** The text with chars other than printable ASCII (and '"' and '\') as \xNN, cut. */
    static String printable(String text) {
        StringBuilder out = new StringBuilder();
        int n = Math.min(text.length(), MAX_TEXT);
        for (int i = 0; i < n; i++) {
            char c = text.charAt(i);
            if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
                out.append(c);
            } else {
                out.append("\\x").append(hex(c));
            }
        }
        if (text.length() > MAX_TEXT) {
            out.append("...");
        }
        return out.toString();
    }

    /**
     * The bytes of a string from the block, quoted: printable ASCII as it is (but '"' and
     * '\\'), every other byte as \xNN; cut after 40 bytes.
     */
    static String bytes(byte[] text) {
        StringBuilder out = new StringBuilder("\"");
        int n = Math.min(text.length, MAX_TEXT);
        for (int i = 0; i < n; i++) {
            int c = text[i] & 0xff;
            if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
                out.append((char) c);
            } else {
                out.append("\\x").append(hex(c));
            }
        }
        if (text.length > MAX_TEXT) {
            out.append("...");
        }
        return out.append('"').toString();
    }

    /** The value in hexadecimal, at least two digits. */
    private static String hex(int value) {
        String digits = Integer.toHexString(value);
        return digits.length() < 2 ? "0" + digits : digits;
    }
}
