package torvanel.bench;

import com.vantrixstudio.android.plugins.torvanel.ParameterBlock;
import com.vantrixstudio.android.plugins.torvanel.Torvanel;
import java.lang.invoke.MethodHandle;
import java.lang.management.ManagementFactory;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.MethodType;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;

/**
 * The raw handler "echo", which answers every call with the same prepared three-value block, the
 * Handler "pass", which answers with the values it was given, decoded and encoded again, and the
 * typed handler "typed", which reads them in place and writes them again.
 *
 * <p>{@link #loop} makes the calls that the native side makes, from a Java loop instead: the
 * same entry, the same handlers, a new copy of the same block for each call. What a call costs
 * in the loop against what it costs as a native upcall is what the upcall costs the code it
 * runs.
 *
 * <p>{@link #installProbe} puts a {@link Probe} under "echo", which runs one part of the
 * decoding path before it answers, as {@link #probeMode} says: the parts timed one by one
 * inside native upcalls.
 */
public final class EchoHandler {
    /** true, 1.5 and "abc": what Lua sends to "echo" in the benchmarks. */
    public static final byte[] RESULT = "3#B1#N3*1.5#S3*abc#".getBytes(StandardCharsets.US_ASCII);

    /** Torvanel.luaCalling, the entry of the native upcall, which is not public. */
    private static final MethodHandle LUA_CALLING =
            codecMethod("Torvanel", "luaCalling", byte[].class, String.class, byte[].class);

    /** Keep what the loop and the probe make, so that the work is not optimised away. */
    private static long sink;

    private static Object kept;

    private EchoHandler() {
    }

    public static void install() {
        Torvanel.setRawHandler("echo", params -> RESULT);
        Torvanel.setHandler("pass", params -> params);
        Torvanel.setTypedHandler("typed", EchoHandler::typedEcho);
    }

    /**
     * The typed handler "typed": answers with the values it was given, read in place as a typed
     * function reads its parameters, knowing their types (true, 1.5, "abc" from the benchmark;
     * numbers and booleans only, (true, 1.5, 42, false), for the allocation figure).
     */
    static void typedEcho(Torvanel.Args in, Torvanel.Results out) {
        if (in.type(2) == Torvanel.Args.STRING) {
            out.add(in.bool(0)).add(in.number(1)).add(in.string(2));
        } else {
            out.add(in.bool(0)).add(in.number(1)).add(in.number(2)).add(in.bool(3));
        }
    }

    /**
     * The bytes the calling thread has allocated so far (HotSpot's count, which includes what
     * native code makes through JNI on the thread, such as callJava's parameter arrays).
     */
    public static long allocatedBytes() {
        return ((com.sun.management.ThreadMXBean) ManagementFactory.getThreadMXBean())
                .getThreadAllocatedBytes(Thread.currentThread().getId());
    }

    /** The bytes a byte[] of the length takes on a 64-bit HotSpot: a 16-byte header, 8-aligned. */
    public static long byteArrayBytes(int length) {
        return (16L + length + 7) & ~7L;
    }

    /**
     * Calls luaCalling(id, a copy of block) calls times, as the native side would, and gives the
     * total length of the result blocks.
     */
    public static long loop(String id, byte[] block, int calls) throws Throwable {
        long total = 0;
        for (int i = 0; i < calls; i++) {
            byte[] result = (byte[]) LUA_CALLING.invokeExact(id, block.clone());
            total += result.length;
        }
        sink += total;
        return total;
    }

    /** Puts a {@link Probe} under "echo" in place of the prepared block. */
    public static void installProbe() {
        Torvanel.setRawHandler("echo", new Probe());
    }

    /**
     * What the probe does before it answers with {@link #RESULT} (or with a block of the same
     * bytes): 0 nothing; 1 the allocations of the decoder (the array, a Double, a String); 2
     * decode the parameters; 3 encode prepared results as a Handler's are encoded; 4 both, as a
     * Handler "pass" does; 5 both twice, the second time with everything already run once in
     * the same upcall.
     */
    public static int probeMode;

    /** The raw handler of "echo" when the bench times the parts of the decoding path. */
    static final class Probe implements Torvanel.RawHandler {
        private static final Object[] PREPARED = {true, 1.5, "abc"};
        private static final MethodHandle WRITE_PLAIN =
                codecMethod("BlockWriter", "writePlain", byte[].class, Object[].class);

        @Override
        public byte[] call(byte[] params) throws Exception {
            try {
                switch (probeMode) {
                    case 1:
                        kept = new Object[] {Boolean.TRUE, Double.valueOf(params.length * 0.5),
                            new String(params, 15, 3, StandardCharsets.ISO_8859_1)};
                        return RESULT;
                    case 2:
                        kept = ParameterBlock.decode(params);
                        return RESULT;
                    case 3:
                        return (byte[]) WRITE_PLAIN.invokeExact(PREPARED);
                    case 4:
                        return (byte[]) WRITE_PLAIN.invokeExact(ParameterBlock.decode(params));
                    case 5:
                        byte[] once =
                                (byte[]) WRITE_PLAIN.invokeExact(ParameterBlock.decode(params));
                        return (byte[]) WRITE_PLAIN.invokeExact(ParameterBlock.decode(once));
                    default:
                        return RESULT;
                }
            } catch (Exception | Error e) {
                throw e;
            } catch (Throwable t) {
                throw new IllegalStateException(t);
            }
        }
    }

    /** A static method of the plug-in's package that is not public, as a method handle. */
    private static MethodHandle codecMethod(String className, String name, Class<?> returnType,
            Class<?>... parameterTypes) {
        try {
            Method method = Class.forName("com.vantrixstudio.android.plugins.torvanel." + className)
                    .getDeclaredMethod(name, parameterTypes);
            method.setAccessible(true);
            MethodHandle handle = MethodHandles.lookup().unreflect(method);
            return handle.asType(MethodType.methodType(returnType, parameterTypes));
        } catch (ReflectiveOperationException e) {
            throw new ExceptionInInitializerError(e);
        }
    }
}
