package com.quendrel.lumivane;

import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.file.Path;

/**
 * What a file named like the native module is, read from its header without loading it: its
 * format (ELF, PE, Mach-O), the platforms it is built for, whether it is a shared library, the
 * size its headers describe (a truncated copy is shorter) and the lmvnative version it names.
 *
 * <p>The version marker is looked for first in the section of read-only data that holds it
 * ({@code .rodata} of an ELF file, {@code .rdata} of a PE file), then, if it is not there, in
 * the whole file.
 */
final class ModuleFile {
    // How a module file names its version: this text, the version, then a NUL byte
    // (src/jni/module_version.cpp).
    private static final byte[] VERSION_MARKER = ascii(BuildVersion.MODULE_VERSION_MARKER);
    /** The size above which a file is taken for no module without being read. */
    static final long MAX_BYTES = 256L << 20;
    private static final int MAX_VERSION_LENGTH = 64;
    private static final int HEAD_BYTES = 4096;
    private static final int SCAN_CHUNK = 1 << 16;
    private static final int MAX_SECTIONS = 1 << 12;
    // Horspool's shift for each byte value: how far the marker may move when the byte under its
    // last position does not complete a match.
    private static final int[] SHIFT = new int[256];

    static {
        int last = VERSION_MARKER.length - 1;
        for (int b = 0; b < 256; b++) {
            SHIFT[b] = VERSION_MARKER.length;
        }
        for (int k = 0; k < last; k++) {
            SHIFT[VERSION_MARKER[k] & 0xff] = last - k;
        }
    }

    private final RandomAccessFile in;
    private final byte[] head;
    private boolean little = true;
    // Where the read-only data section lies, if the header says: [dataStart, dataEnd).
    private long dataStart;
    private long dataEnd;

    /** The file's length in bytes. */
    final long size;
    /** "ELF", "PE" or "Mach-O"; null if the file has none of these headers. */
    String format;
    /** The platforms, {@code <os>-<arch>} as {@link NativeLibrary#platform()} names them; a universal Mach-O has several. */
    String[] platforms;
    /** What kind of file the format says it is, when it is no shared library (an executable); else null. */
    String notLibrary;
    /** The bytes that the headers place in the file: more than {@link #size} for a truncated file. */
    long extent;
    /** The lmvnative version named in the file, or null. */
    String version;

    private ModuleFile(RandomAccessFile in, long size) throws IOException {
        this.in = in;
        this.size = size;
        head = new byte[(int) Math.min(size, HEAD_BYTES)];
        in.readFully(head);
    }

    /** Reads the header of a regular file and, if it has a known one, the version it names. */
    static ModuleFile read(Path file) throws IOException {
        try (RandomAccessFile in = new RandomAccessFile(file.toFile(), "r")) {
            ModuleFile module = new ModuleFile(in, in.length());
            module.parse();
            if (module.format != null) {
                if (module.dataEnd > module.dataStart && module.dataEnd <= module.size) {
                    module.version = scanVersion(in, module.dataStart, module.dataEnd);
                }
                if (module.version == null) {
                    module.version = scanVersion(in, 0, module.size);
                }
            }
            return module;
        }
    }

    /** The version that the file names, whatever its header; null if it names none. */
    static String version(Path file) throws IOException {
        try (RandomAccessFile in = new RandomAccessFile(file.toFile(), "r")) {
            return scanVersion(in, 0, in.length());
        }
    }

    /** Whether the file is built for the platform. */
    boolean isFor(String platform) {
        for (String p : platforms) {
            if (p.equals(platform)) {
                return true;
            }
        }
        return false;
    }

    /** For example "an ELF module for linux-aarch64" or "a universal Mach-O module for macos-x86_64 and macos-aarch64". */
    String description() {
        String what = format.equals("PE") ? "a PE module (a Windows DLL)" : format.equals("ELF") ? "an ELF module"
                : platforms.length > 1 ? "a universal Mach-O module" : "a Mach-O module";
        return what + " for " + list(platforms);
    }

    static String list(String[] items) {
        StringBuilder text = new StringBuilder();
        for (int k = 0; k < items.length; k++) {
            if (k > 0) {
                text.append(k == items.length - 1 ? " and " : ", ");
            }
            text.append(items[k]);
        }
        return text.toString();
    }

    private static byte[] ascii(String text) {
        byte[] bytes = new byte[text.length()];
        for (int k = 0; k < bytes.length; k++) {
            bytes[k] = (byte) text.charAt(k);
        }
        return bytes;
    }

    // The first version marker in [from, to) of the file, read in chunks; the search ends at the
    // marker. A chunk keeps the tail of the previous one so that a marker across two is found.
    private static String scanVersion(RandomAccessFile in, long from, long to) throws IOException {
        byte[] buffer = new byte[(int) Math.min(SCAN_CHUNK, Math.max(to - from, 0))];
        int keep = VERSION_MARKER.length + MAX_VERSION_LENGTH;
        int filled = 0;
        long position = from;
        in.seek(from);
        while (true) {
            while (filled < buffer.length && position < to) {
                int n = in.read(buffer, filled, (int) Math.min(buffer.length - filled, to - position));
                if (n < 0) {
                    to = position;
                    break;
                }
                filled += n;
                position += n;
            }
            boolean end = position >= to;
            int at = indexOf(buffer, filled);
            if (at >= 0 && (end || at + keep <= filled)) {
                StringBuilder version = new StringBuilder();
                for (int k = at + VERSION_MARKER.length; k < filled && version.length() < MAX_VERSION_LENGTH
                        && buffer[k] > ' ' && buffer[k] < 127; k++) {
                    version.append((char) buffer[k]);
                }
                return version.toString();
            }
            if (end) {
                return null;
            }
            int tail = at >= 0 ? at : Math.max(0, filled - (VERSION_MARKER.length - 1));
            System.arraycopy(buffer, tail, buffer, 0, filled - tail);
            filled -= tail;
        }
    }

    // The first position of the marker in bytes[0, length), or -1 (Boyer-Moore-Horspool).
    private static int indexOf(byte[] bytes, int length) {
        int last = VERSION_MARKER.length - 1;
        int i = 0;
        while (i + last < length) {
            int b = bytes[i + last] & 0xff;
            if (b == (VERSION_MARKER[last] & 0xff)) {
                int j = last - 1;
                while (j >= 0 && bytes[i + j] == VERSION_MARKER[j]) {
                    j--;
                }
                if (j < 0) {
                    return i;
                }
            }
            i += SHIFT[b];
        }
        return -1;
    }

    private void parse() throws IOException {
        if (head.length < 4) {
            return;
        }
        long magic = (head[0] & 0xffL) << 24 | (head[1] & 0xff) << 16 | (head[2] & 0xff) << 8 | (head[3] & 0xff);
        if (magic == 0x7f454c46L) {
            elf();
        } else if (head[0] == 'M' && head[1] == 'Z') {
            pe();
        } else if (magic == 0xfeedfaceL || magic == 0xfeedfacfL || magic == 0xcefaedfeL || magic == 0xcffaedfeL) {
            machO(magic);
        } else if ((magic == 0xcafebabeL || magic == 0xcafebabfL) && head.length >= 8
                && number(4, 4, false) > 0 && number(4, 4, false) < 45) {
            // Java class files share the magic; their version there is 45 or more.
            fat(magic == 0xcafebabfL);
        }
    }

    private void elf() throws IOException {
        if (head.length < 52) {
            return;
        }
        boolean wide = head[4] == 2;
        little = head[5] != 2;
        int osAbi = head[7] & 0xff;
        int type = (int) number(16, 2);
        int machine = (int) number(18, 2);
        long phOffset = number(wide ? 32 : 28, wide ? 8 : 4);
        long shOffset = number(wide ? 40 : 32, wide ? 8 : 4);
        int phSize = (int) number(wide ? 54 : 42, 2);
        int phCount = (int) number(wide ? 56 : 44, 2);
        int shSize = (int) number(wide ? 58 : 46, 2);
        int shCount = (int) number(wide ? 60 : 48, 2);
        int shNames = (int) number(wide ? 62 : 50, 2);
        format = "ELF";
        String os = osAbi == 9 ? "freebsd" : osAbi == 12 ? "openbsd" : osAbi == 2 ? "netbsd" : osAbi == 6 ? "solaris" : "linux";
        platforms = new String[] {os + "-" + elfArch(machine, wide)};
        if (type != 3) {
            notLibrary = type == 1 ? "an object file" : type == 2 ? "an executable" : type == 4 ? "a core dump" : "no shared library";
        }
        extent = Math.max(shOffset + (long) shSize * shCount, phOffset + (long) phSize * phCount);
        if (extent > size) {
            return;
        }
        if (phCount < MAX_SECTIONS) {
            for (int k = 0; k < phCount; k++) {
                long entry = phOffset + (long) k * phSize;
                long offset = number(entry + (wide ? 8 : 4), wide ? 8 : 4);
                long length = number(entry + (wide ? 32 : 16), wide ? 8 : 4);
                extent = Math.max(extent, offset + length);
            }
        }
        if (shOffset == 0 || shCount >= MAX_SECTIONS || shNames >= shCount || shSize < (wide ? 64 : 40)) {
            return;
        }
        // The section table and its names, to find .rodata.
        byte[] table = bytes(shOffset, shSize * shCount);
        long namesAt = field(table, shNames * shSize + (wide ? 24 : 16), wide ? 8 : 4);
        long namesSize = field(table, shNames * shSize + (wide ? 32 : 20), wide ? 8 : 4);
        if (namesAt + namesSize > size || namesSize > 1 << 20) {
            return;
        }
        byte[] names = bytes(namesAt, (int) namesSize);
        for (int k = 0; k < shCount; k++) {
            int entry = k * shSize;
            if (named(names, (int) field(table, entry, 4), ".rodata")) {
                dataStart = field(table, entry + (wide ? 24 : 16), wide ? 8 : 4);
                dataEnd = dataStart + field(table, entry + (wide ? 32 : 20), wide ? 8 : 4);
                return;
            }
        }
    }

    private String elfArch(int machine, boolean wide) {
        switch (machine) {
            case 3: return "x86";
            case 62: return "x86_64";
            case 183: return "aarch64";
            case 40: return "arm";
            case 243: return wide ? "riscv64" : "riscv32";
            case 21: return little ? "ppc64le" : "ppc64";
            case 20: return "ppc";
            case 22: return "s390x";
            case 8: return wide ? "mips64" : "mips";
            case 258: return "loongarch64";
            default: return "machine " + machine;
        }
    }

    private void pe() throws IOException {
        if (head.length < 64) {
            return;
        }
        long pe = number(0x3c, 4);
        if (pe + 24 > size || number(pe, 4) != 0x4550) {  // "PE\0\0"
            return;
        }
        int machine = (int) number(pe + 4, 2);
        int sections = (int) number(pe + 6, 2);
        int optional = (int) number(pe + 20, 2);
        int characteristics = (int) number(pe + 22, 2);
        format = "PE";
        String arch;
        switch (machine) {
            case 0x8664: arch = "x86_64"; break;
            case 0xaa64: arch = "aarch64"; break;
            case 0x14c: arch = "x86"; break;
            case 0x1c4: arch = "arm"; break;
            default: arch = "machine 0x" + Integer.toHexString(machine);
        }
        platforms = new String[] {"windows-" + arch};
        if ((characteristics & 0x2000) == 0) {
            notLibrary = "a program";
        }
        long tableAt = pe + 24 + optional;
        extent = tableAt + 40L * sections;
        if (extent > size) {
            return;
        }
        byte[] table = bytes(tableAt, 40 * sections);
        for (int k = 0; k < sections; k++) {
            long length = field(table, 40 * k + 16, 4);
            long offset = field(table, 40 * k + 20, 4);
            extent = Math.max(extent, offset + length);
            if (named(table, 40 * k, ".rdata")) {
                dataStart = offset;
                dataEnd = offset + length;
            }
        }
    }

    private void machO(long magic) throws IOException {
        boolean wide = magic == 0xfeedfacfL || magic == 0xcffaedfeL;
        little = magic == 0xcefaedfeL || magic == 0xcffaedfeL;
        int headerSize = wide ? 32 : 28;
        if (head.length < headerSize) {
            return;
        }
        format = "Mach-O";
        platforms = new String[] {"macos-" + machArch((int) number(4, 4))};
        int type = (int) number(12, 4);
        if (type != 6 && type != 8) {  // MH_DYLIB, MH_BUNDLE
            notLibrary = type == 2 ? "an executable" : "no shared library";
        }
        long commands = number(16, 4);
        long commandBytes = number(20, 4);
        extent = headerSize + commandBytes;
        long at = headerSize;
        for (long k = 0; k < commands && extent <= size && at + 8 <= headerSize + commandBytes; k++) {
            long command = number(at, 4);
            long length = number(at + 4, 4);
            if (command == 0x19) {  // LC_SEGMENT_64
                extent = Math.max(extent, number(at + 40, 8) + number(at + 48, 8));
            } else if (command == 0x1) {  // LC_SEGMENT
                extent = Math.max(extent, number(at + 32, 4) + number(at + 36, 4));
            }
            if (length < 8) {
                break;
            }
            at += length;
        }
    }

    private void fat(boolean wide) throws IOException {
        little = false;
        int count = (int) number(4, 4);
        int entryBytes = wide ? 32 : 20;
        format = "Mach-O";
        platforms = new String[count];
        extent = 8 + (long) entryBytes * count;
        for (int k = 0; k < count; k++) {
            long entry = 8 + (long) entryBytes * k;
            platforms[k] = "macos-" + machArch((int) number(entry, 4));
            long offset = number(entry + 8, wide ? 8 : 4);
            long length = number(entry + (wide ? 16 : 12), wide ? 8 : 4);
            extent = Math.max(extent, offset + length);
        }
    }

    private static String machArch(int cpu) {
        switch (cpu) {
            case 0x01000007: return "x86_64";
            case 0x0100000c: return "aarch64";
            case 7: return "x86";
            case 12: return "arm";
            default: return "cpu type 0x" + Integer.toHexString(cpu);
        }
    }

    // Whether the NUL-terminated name at bytes[at] is the name given.
    private static boolean named(byte[] bytes, int at, String name) {
        if (at < 0 || at + name.length() > bytes.length) {
            return false;
        }
        for (int k = 0; k < name.length(); k++) {
            if (bytes[at + k] != name.charAt(k)) {
                return false;
            }
        }
        return at + name.length() == bytes.length || bytes[at + name.length()] == 0;
    }

    // length bytes of the file from offset (within the file: the caller checked).
    private byte[] bytes(long offset, int length) throws IOException {
        byte[] bytes = new byte[length];
        if (offset + length <= head.length) {
            System.arraycopy(head, (int) offset, bytes, 0, length);
        } else {
            in.seek(offset);
            in.readFully(bytes);
        }
        return bytes;
    }

    // An unsigned number of 1 to 8 bytes at an offset of the file, in the file's byte order;
    // 0 past the file's end (the extent then shows the file as truncated).
    private long number(long offset, int width) throws IOException {
        return number(offset, width, little);
    }

    private long number(long offset, int width, boolean littleEndian) throws IOException {
        if (offset < 0 || offset + width > size) {
            return 0;
        }
        byte[] from = offset + width <= head.length ? head : bytes(offset, width);
        return value(from, from == head ? (int) offset : 0, width, littleEndian);
    }

    private long field(byte[] bytes, int at, int width) {
        return at < 0 || at + width > bytes.length ? 0 : value(bytes, at, width, little);
    }

    private static long value(byte[] bytes, int at, int width, boolean littleEndian) {
        long value = 0;
        for (int k = 0; k < width; k++) {
            value = value << 8 | bytes[at + (littleEndian ? width - 1 - k : k)] & 0xff;
        }
        return value;
    }
}
