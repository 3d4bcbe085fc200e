import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.util.Enumeration;
import java.util.HashSet;
import java.util.Set;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import java.util.zip.ZipOutputStream;

/**
 * Writes the Java 8 platform API as a jar of class files that ProGuard can read as its library:
 * the signature files of release 8 from the JDK's lib/ct.sym (the ones javac --release 8
 * compiles against), renamed to .class and marked as Java 8 class files.
 *
 * <p>Usage: PlatformLibrary CT_SYM OUTPUT_JAR
 */
public final class PlatformLibrary {
    private PlatformLibrary() {
    }

    /** Class file major version of Java 8. */
    private static final int JAVA_8 = 52;

    public static void main(String[] args) throws IOException {
        if (args.length != 2) {
            throw new IllegalArgumentException("usage: PlatformLibrary CT_SYM OUTPUT_JAR");
        }
        Set<String> written = new HashSet<>();
        try (ZipFile ctSym = new ZipFile(args[0]);
                OutputStream file = new FileOutputStream(args[1]);
                ZipOutputStream jar = new ZipOutputStream(file)) {
            for (Enumeration<? extends ZipEntry> e = ctSym.entries(); e.hasMoreElements();) {
                ZipEntry entry = e.nextElement();
                // RELEASES/MODULE/PACKAGE/CLASS.sig, where RELEASES holds one letter or digit
                // per release the file belongs to ("8" for Java 8).
                String[] parts = entry.getName().split("/", 3);
                if (parts.length < 3 || !parts[0].contains("8") || !parts[2].endsWith(".sig")) {
                    continue;
                }
                String name = parts[2].substring(0, parts[2].length() - 4) + ".class";
                if (!written.add(name)) {
                    continue;
                }
                byte[] bytes;
                try (InputStream in = ctSym.getInputStream(entry)) {
                    bytes = in.readAllBytes();
                }
                bytes[6] = (byte) (JAVA_8 >> 8);
                bytes[7] = (byte) JAVA_8;
                jar.putNextEntry(new ZipEntry(name));
                jar.write(bytes);
                jar.closeEntry();
            }
        }
        if (written.isEmpty()) {
            throw new IOException("no Java 8 classes in " + args[0]);
        }
    }
}
