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

    /**
     * Writes the values as {@link ParameterBlock#encode} describes; null writes none. Without
     * {@code tables}, a List, Object[] or Map value is refused as any other unsupported type.
     */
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
        long size = BlockItems.headSize(count);
        for (int i = 0; i < count; i++) {
            Object value = values[i];
            if (value == null) {
                size += BlockItems.NIL_ITEM;
            } else if (value instanceof Boolean) {
                size += BlockItems.BOOLEAN_ITEM;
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
                size += BlockItems.payloadItemSize(length);
            } else if (value instanceof String) {
                String string = (String) value;
                int length = BlockItems.asciiLength(string);
                if (length < 0) {
                    length = BlockItems.utf8Length(string);
                } else if (i < ASCII_SLOTS) {
                    ascii |= 1L << i;
                }
                size += BlockItems.payloadItemSize(length);
            } else if (value instanceof CharSequence) {
                if (texts == null) {
                    texts = new String[count];
                }
                texts[i] = value.toString();
                size += BlockItems.payloadItemSize(BlockItems.utf8Length(texts[i]));
            } else if (value instanceof byte[]) {
                size += BlockItems.payloadItemSize(((byte[]) value).length);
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
        int pos = BlockItems.writeHead(out, 0, count);
        for (int i = 0; i < count; i++) {
            Object value = values[i];
            String text = texts == null ? null : texts[i];
            if (value == null) {
                pos = BlockItems.writeNil(out, pos);
            } else if (value instanceof Boolean) {
                pos = BlockItems.writeBoolean(out, pos, (Boolean) value);
            } else if (value instanceof Number) {
                if (text == null) {
                    double number = ((Number) value).doubleValue();
                    int scale = i < SCALE_SLOTS ? (int) ((scales >>> (SCALE_BITS * i)) & SCALE_MASK)
                            : NumberText.fixedPointScale(number);
                    pos = BlockItems.writeFixedPoint(out, pos, number, scale);
                } else {
                    pos = BlockItems.writeNumberText(out, pos, text);
                }
            } else if (value instanceof byte[]) {
                pos = BlockItems.writeBytes(out, pos, (byte[]) value);
            } else if (tableEnds != null && tableEnds[i] != 0) {
                int tableEnd = tableEnds[i];
                tableWriter.copy(tableStart, tableEnd, out, pos);
                pos += tableEnd - tableStart;
                tableStart = tableEnd;
            } else {
                String string = text != null ? text : (String) value;
                if (i < ASCII_SLOTS && (ascii & (1L << i)) != 0) {
                    pos = BlockItems.writeAscii(out, pos, string, string.length(), false);
                } else {
                    pos = BlockItems.writeUtf8(out, pos, string, BlockItems.utf8Length(string));
                }
            }
        }
        return out;
    }

    // ---- plain values in one pass ----

    /** The size of the array into which {@link #writePlain} writes a block before copying it. */
    static final int SCRATCH_SIZE = 256;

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
        if (values == null || values.length > SCRATCH_SIZE / BlockGrammar.SMALLEST_ITEM) {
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
        int pos = BlockItems.writeHead(out, 0, count);
        for (int i = 0; i < count; i++) {
            Object value = values[i];
            if (value instanceof String) {
                String string = (String) value;
                int length = string.length();
                if (length > SCRATCH_SIZE - BlockItems.PAYLOAD_ROOM - pos) {
                    return write(values, false);
                }
                pos = BlockItems.writeAscii(out, pos, string, length, true);
                if (pos < 0) {
                    return write(values, false);
                }
                continue;
            }
            // Room for the largest of the items below.
            if (pos > SCRATCH_SIZE - BlockItems.FIXED_POINT_ITEM) {
                return write(values, false);
            }
            if (value instanceof Boolean) {
                pos = BlockItems.writeBoolean(out, pos, (Boolean) value);
            } else if (value instanceof Double || value instanceof Integer
                    || value instanceof Long) {
                pos = BlockItems.writeFixedPoint(out, pos, ((Number) value).doubleValue());
                if (pos < 0) {
                    return write(values, false);
                }
            } else if (value == null) {
                pos = BlockItems.writeNil(out, pos);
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
}
