package com.quendrel.lumivane;

import java.io.IOException;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.channels.OverlappingFileLockException;
import java.nio.file.DirectoryStream;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFilePermission;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;

/**
 * The private folders into which the jar's module is extracted: their names, permissions and
 * locks, their removal after the load, and the removal of those that earlier runs left behind.
 *
 * <p>A folder is named {@code lmvnative-<pid>-<16 hex digits>}, made with owner-only permissions
 * and holds two files: {@value #LOCK_FILE}, locked by the process that uses the folder, and the
 * module. A later run removes a folder only when it can prove the folder is a leftover of this
 * loader: the name has exactly that shape and names another process, the folder is no link,
 * has owner-only permissions and is older than a minute (one being set up is young), its lock
 * file is a plain file whose lock this run takes, and it holds nothing but those two files. Only
 * those two names are ever deleted, the module file as a link where it is one; a folder that holds
 * anything else, or that fails any other test, is left as it is.
 */
final class ExtractionFolders {
    static final String LOCK_FILE = ".lock";

    private static final String PREFIX = NativeLibrary.MODULE_NAME + "-";
    private static final int NUMBER_DIGITS = 16;
    private static final int MAX_PID_DIGITS = 19;
    private static final long LEFTOVER_AGE_MILLIS = 60_000;
    private static final int FOLDER_TRIES = 100;
    private static final LinkOption[] NO_FOLLOW = {LinkOption.NOFOLLOW_LINKS};

    private static int created;
    // The lock of this class loader's extraction folder where the folder must stay (Windows).
    private static FileChannel heldLock;

    private ExtractionFolders() {}

    /**
     * The folder that holds the extraction folders, absolute: a relative {@code java.io.tmpdir}
     * or {@value NativeLibrary#EXTRACT_PROPERTY} is taken from the current folder, since the JVM
     * loads only an absolute path.
     */
    static Path base() {
        String chosen = System.getProperty(NativeLibrary.EXTRACT_PROPERTY);
        if (chosen == null || chosen.isEmpty()) {
            chosen = System.getProperty("java.io.tmpdir");
        }
        return Path.of(chosen).toAbsolutePath().normalize();
    }

    /** The property that names {@link #base()}: {@value NativeLibrary#EXTRACT_PROPERTY} if set, else {@code java.io.tmpdir}. */
    static String baseSource() {
        String chosen = System.getProperty(NativeLibrary.EXTRACT_PROPERTY);
        return chosen != null && !chosen.isEmpty() ? NativeLibrary.EXTRACT_PROPERTY : "java.io.tmpdir";
    }

    /**
     * A new folder that only this user may enter: it is made with these permissions in one step,
     * and a name that exists already (whoever made it) is never reused.
     */
    static Path create(Path base) throws IOException {
        String prefix = PREFIX + pid() + "-";
        FileAlreadyExistsException taken = null;
        for (int attempt = 0; attempt < FOLDER_TRIES; attempt++) {
            Path folder = base.resolve(prefix + hex(System.nanoTime() + (++created)));
            try {
                return Files.createDirectory(folder, ownerOnly(true));
            } catch (FileAlreadyExistsException e) {
                taken = e;
            }
        }
        throw taken;
    }

    /**
     * Creates the folder's lock file and locks it for as long as this process uses the folder;
     * null on a file system without locks, whose folders only their own process removes.
     */
    static FileChannel lock(Path folder) throws IOException {
        FileChannel channel = FileChannel.open(folder.resolve(LOCK_FILE), StandardOpenOption.CREATE_NEW,
                StandardOpenOption.READ, StandardOpenOption.WRITE);
        try {
            channel.lock();
        } catch (IOException | RuntimeException e) {
            channel.close();
            return null;
        }
        return channel;
    }

    /**
     * After the load: where the system allows it, the folder goes at once (the loaded module's
     * mapping stays valid, and nothing is left even if the process dies). Windows keeps a loaded
     * module's file: there the folder stays locked until the process ends, and the exit hook, or
     * else a later run, removes it.
     */
    static void releaseAfterLoad(Path folder, Path module, FileChannel lock) {
        if (NativeLibrary.platform().startsWith("windows")) {
            heldLock = lock;
            folder.toFile().deleteOnExit();
            return;
        }
        delete(module);
        close(lock);
        delete(folder.resolve(LOCK_FILE));
        delete(folder);
    }

    /** After a failed extraction or load: what can be removed now (a loaded module may stay). */
    static void discard(Path folder, Path module, FileChannel lock) {
        close(lock);
        if (folder == null) {
            return;
        }
        if (module != null) {
            delete(module);
        }
        delete(folder.resolve(LOCK_FILE));
        delete(folder);
    }

    /**
     * Removes the folders in base that earlier runs of this loader left and that no process uses
     * any more (see the class comment); folders of this process (other class loaders) are left
     * alone. Nothing here may stop the load.
     *
     * @return the folders removed
     */
    static List<Path> removeLeftovers(Path base) {
        List<Path> removed = new ArrayList<>(0);
        String[] names = base.toFile().list();
        if (names == null) {
            return removed;  // an unreadable base folder: the extraction reports it
        }
        String own = PREFIX + pid() + "-";
        for (String name : names) {
            if (!isFolderName(name) || name.startsWith(own)) {
                continue;
            }
            Path folder = base.resolve(name);
            try {
                if (isIdleOwnFolder(folder) && removeIfUnused(folder)) {
                    removed.add(folder);
                }
            } catch (IOException | RuntimeException ignored) {
                // gone meanwhile, or not ours to look at
            }
        }
        return removed;
    }

    /** Whether the name has exactly the shape {@link #create} gives: {@code lmvnative-<pid>-<16 hex digits>}. */
    static boolean isFolderName(String name) {
        if (!name.startsWith(PREFIX)) {
            return false;
        }
        int pidStart = PREFIX.length();
        int dash = name.indexOf('-', pidStart);
        if (dash - pidStart < 1 || dash - pidStart > MAX_PID_DIGITS || name.charAt(pidStart) == '0'
                || name.length() - dash - 1 != NUMBER_DIGITS) {
            return false;
        }
        for (int k = pidStart; k < dash; k++) {
            if (name.charAt(k) < '0' || name.charAt(k) > '9') {
                return false;
            }
        }
        for (int k = dash + 1; k < name.length(); k++) {
            char c = name.charAt(k);
            if (!(c >= '0' && c <= '9' || c >= 'a' && c <= 'f')) {
                return false;
            }
        }
        return true;
    }

    // A folder itself (no link), older than LEFTOVER_AGE_MILLIS, with the owner-only permissions
    // that create gives where the file system has POSIX permissions.
    private static boolean isIdleOwnFolder(Path folder) throws IOException {
        BasicFileAttributes attributes = Files.readAttributes(folder, BasicFileAttributes.class, NO_FOLLOW);
        if (!attributes.isDirectory()
                || attributes.lastModifiedTime().toMillis() > System.currentTimeMillis() - LEFTOVER_AGE_MILLIS) {
            return false;
        }
        if (!hasPosixPermissions()) {
            return true;
        }
        for (PosixFilePermission permission : Files.getPosixFilePermissions(folder, NO_FOLLOW)) {
            if (permission != PosixFilePermission.OWNER_READ && permission != PosixFilePermission.OWNER_WRITE
                    && permission != PosixFilePermission.OWNER_EXECUTE) {
                return false;
            }
        }
        return true;
    }

    // Takes the folder's lock (its lock file must be a plain file, not a link) and, while holding
    // it, removes the two files and then the folder, if the folder holds nothing else.
    private static boolean removeIfUnused(Path folder) {
        Path lockFile = folder.resolve(LOCK_FILE);
        Path module = folder.resolve(System.mapLibraryName(NativeLibrary.MODULE_NAME));
        try (FileChannel channel = FileChannel.open(lockFile, StandardOpenOption.READ, StandardOpenOption.WRITE,
                LinkOption.NOFOLLOW_LINKS)) {
            FileLock lock = channel.tryLock();
            if (lock == null || !holdsOnlyOwnFiles(folder, lockFile, module)) {
                return false;  // in use by a running process, or not only ours
            }
            Files.deleteIfExists(module);  // a link is removed as a link
            delete(lockFile);  // where an open file cannot go (Windows), after the close below
        } catch (IOException | OverlappingFileLockException e) {
            return false;  // held by a running process, not ours to open, or in use
        }
        delete(lockFile);
        try {
            return Files.deleteIfExists(folder);
        } catch (IOException e) {
            return false;  // something appeared meanwhile: left as it is
        }
    }

    // Whether the folder holds its lock file (a plain file) and at most the module file (a plain
    // file, or a link), and nothing else.
    private static boolean holdsOnlyOwnFiles(Path folder, Path lockFile, Path module) throws IOException {
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(folder)) {
            for (Path entry : entries) {
                BasicFileAttributes attributes = Files.readAttributes(entry, BasicFileAttributes.class, NO_FOLLOW);
                boolean own = entry.equals(lockFile) ? attributes.isRegularFile()
                        : entry.equals(module) && (attributes.isRegularFile() || attributes.isSymbolicLink());
                if (!own) {
                    return false;
                }
            }
        }
        return true;
    }

    // The process id. Linux names it in /proc/self; elsewhere the process API (which starts
    // more of the JDK) tells it.
    private static long pid() {
        if (System.getProperty("os.name", "").startsWith("Linux")) {
            try {
                return Long.parseLong(Files.readSymbolicLink(Path.of("/proc/self")).toString());
            } catch (IOException | RuntimeException e) {
                // no /proc mounted: ask the process API
            }
        }
        return ProcessHandle.current().pid();
    }

    // 16 lowercase hex digits of a non-negative number.
    private static String hex(long number) {
        String digits = Long.toHexString(number & Long.MAX_VALUE);
        StringBuilder padded = new StringBuilder(NUMBER_DIGITS);
        for (int k = digits.length(); k < NUMBER_DIGITS; k++) {
            padded.append('0');
        }
        return padded.append(digits).toString();
    }

    private static boolean hasPosixPermissions() {
        return FileSystems.getDefault().supportedFileAttributeViews().contains("posix");
    }

    /**
     * Owner-only permissions, where the file system has POSIX permissions; a set of permissions
     * of its own rather than PosixFilePermissions', whose EnumSet starts reflection.
     */
    static FileAttribute<?>[] ownerOnly(boolean folder) {
        if (!hasPosixPermissions()) {
            return new FileAttribute<?>[0];
        }
        Set<PosixFilePermission> permissions = folder
                ? Set.of(PosixFilePermission.OWNER_READ, PosixFilePermission.OWNER_WRITE, PosixFilePermission.OWNER_EXECUTE)
                : Set.of(PosixFilePermission.OWNER_READ, PosixFilePermission.OWNER_WRITE);
        return new FileAttribute<?>[] {new FileAttribute<Set<PosixFilePermission>>() {
            @Override
            public String name() {
                return "posix:permissions";
            }

            @Override
            public Set<PosixFilePermission> value() {
                return permissions;
            }
        }};
    }

    private static void delete(Path path) {
        try {
            Files.deleteIfExists(path);
        } catch (IOException ignored) {
            // in use (Windows) or not empty: left for the exit hook or a later run
        }
    }

    private static void close(FileChannel channel) {
        if (channel != null) {
            try {
                channel.close();
            } catch (IOException ignored) {
                // the lock goes with the channel in any case
            }
        }
    }
}
