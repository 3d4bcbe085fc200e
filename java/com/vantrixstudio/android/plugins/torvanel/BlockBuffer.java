package com.vantrixstudio.android.plugins.torvanel;

import java.util.Arrays;

/**
 * A buffer that items are written into one after the other when their number is not known
 * beforehand, the items of {@link TableWriter} and {@link BlockResults}: out[0..pos) so far.
 * Each add makes room for its item, growing the array to twice its size or to what the item
 * needs, then writes it with {@link BlockItems}.
 */
class BlockBuffer {
    /** The items written so far: out[0..pos). */
    byte[] out;
    int pos;

    /** A buffer whose array has the given number of bytes at first. */
    BlockBuffer(int bytes) {
        out = new byte[bytes];
    }

    /** Makes room for at least the given number of bytes after pos. */
    void room(long bytes) {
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

    /**
     * Gives back an array that grew beyond {@code kept} bytes, for a new one of
     * {@code first} bytes; the items written are dropped either way.
     */
    void reset(int kept, int first) {
        pos = 0;
        if (out.length > kept) {
            out = new byte[first];
        }
    }

    void addBoolean(boolean value) {
        room(BlockItems.BOOLEAN_ITEM);
        pos = BlockItems.writeBoolean(out, pos, value);
    }

    /** Adds the item of a Java null, the empty string. */
    void addNil() {
        room(BlockItems.NIL_ITEM);
        pos = BlockItems.writeNil(out, pos);
    }

    /** Adds the number item: the fixed-point form when the value has one, else the general. */
    void addNumber(double value) {
        room(BlockItems.FIXED_POINT_ITEM);
        int end = BlockItems.writeFixedPoint(out, pos, value);
        if (end < 0) {
            String text = NumberText.generalNumberText(value);
            room(BlockItems.PAYLOAD_ROOM + text.length());
            end = BlockItems.writeNumberText(out, pos, text);
        }
        pos = end;
    }

    /** Adds the string item of the String's UTF-8 bytes (an unpaired surrogate as '?'). */
    void addString(String string) {
        int length = BlockItems.asciiLength(string);
        if (length >= 0) {
            room(BlockItems.PAYLOAD_ROOM + (long) length);
            pos = BlockItems.writeAscii(out, pos, string, length, false);
        } else {
            length = BlockItems.utf8Length(string);
            room(BlockItems.PAYLOAD_ROOM + (long) length);
            pos = BlockItems.writeUtf8(out, pos, string, length);
        }
    }

    /** Adds the string item of exactly these bytes. */
    void addBytes(byte[] payload) {
        room(BlockItems.PAYLOAD_ROOM + (long) payload.length);
        pos = BlockItems.writeBytes(out, pos, payload);
    }

    /** Adds the head of a table item of n sequence values and m pairs. */
    void addTableHead(int n, int m) {
        room(BlockItems.TABLE_HEAD_ROOM);
        pos = BlockItems.writeTableHead(out, pos, n, m);
    }

    /** Keeps the next bytes for what is written there later, making room for them. */
    int skip(int bytes) {
        room(bytes);
        int at = pos;
        pos += bytes;
        return at;
    }

    /** The bytes of the array: what the buffer keeps between the uses of its owner. */
    int capacity() {
        return out.length;
    }
}
