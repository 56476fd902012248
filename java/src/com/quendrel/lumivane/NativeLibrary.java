package com.quendrel.lumivane;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.URL;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.channels.OverlappingFileLockException;
import java.nio.charset.StandardCharsets;
import java.nio.file.AccessDeniedException;
import java.nio.file.DirectoryStream;
import java.nio.file.FileSystemException;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.FileTime;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/**
 * Loads the native module {@value #MODULE_NAME} once per class loader.
 *
 * <p>{@link #load()} tries, in this order: the file named by the system property
 * {@value #PATH_PROPERTY} (and nothing else when it is set, unless another class loader of this
 * JVM has loaded that file already); the module file on {@code java.library.path}, so that an
 * application may ship its own copy; and the copy inside the jar, at
 * {@code native/<os>-<arch>/<file name>} (for example {@code native/linux-x86_64/liblmvnative.so}),
 * which is extracted into a private temporary file and loaded from there.
 *
 * <p>A module file carries the version of the build that made it. A module whose version is not
 * {@link #VERSION}, or a file that is no lmvnative module, is not loaded: on
 * {@code java.library.path} it is passed over for the jar's copy, as is a file that another class
 * loader holds (the JVM lets only one class loader load a file).
 *
 * <p>The jar's copy is extracted into a fresh folder that only the current user may enter, under
 * {@code java.io.tmpdir} or the folder named by the system property {@value #EXTRACT_PROPERTY}
 * (made absolute), and removed again: at once where the system allows it, else at exit, and
 * else (a process that was killed, or Windows, which keeps a loaded module's file) by a later
 * run, which removes the folders of earlier runs that no process holds any more.
 *
 * <p>When nothing loads, the {@link UnsatisfiedLinkError} states the cause in its first sentence
 * (a folder on a file system mounted {@code noexec}, a folder that cannot be written, a module of
 * another version, no module for the platform), with the remedy, then every place that was
 * tried. A failed load leaves nothing behind: a later call of {@link #load()} tries again.
 *
 * <p>An application that ships the module elsewhere calls {@link #load(Path)} before it first
 * uses {@link LmvNativeMethods}.
 */
public final class NativeLibrary {
    /** The module name: {@code liblmvnative.so}, {@code lmvnative.dll}, {@code liblmvnative.dylib}. */
    public static final String MODULE_NAME = "lmvnative";
    /** System property naming an explicit module file. */
    public static final String PATH_PROPERTY = "lumivane.lmvnative.path";
    /** System property naming the folder in which the module from the jar is extracted. */
    public static final String EXTRACT_PROPERTY = "lumivane.lmvnative.tmpdir";
    /** The version of these classes, which a module file must carry to be loaded. */
    public static final String VERSION = BuildVersion.VERSION;

    // How a module file names its version: this text, the version, then a NUL byte
    // (src/jni/module_version.cpp).
    private static final byte[] VERSION_MARKER = "lmvnative-module-version:".getBytes(StandardCharsets.US_ASCII);
    private static final int MAX_VERSION_LENGTH = 64;
    private static final long MAX_MODULE_BYTES = 256L << 20;

    // Extraction folders are named lmvnative-<pid>-<random>; each holds LOCK_FILE, locked by the
    // process that uses the folder. A folder whose lock can be taken (or that has no lock file)
    // and that is older than LEFTOVER_AGE_MILLIS belongs to no running process.
    private static final String FOLDER_PREFIX = MODULE_NAME + "-";
    private static final String LOCK_FILE = ".lock";
    private static final long LEFTOVER_AGE_MILLIS = 60_000;

    private static final String OTHER_CLASS_LOADER = "already loaded in another classloader";

    private static String loadedFrom;
    // The lock of the extraction folder of this class loader, where the folder must stay (Windows).
    private static FileChannel heldLock;

    private NativeLibrary() {}

    /**
     * Loads the module from {@value #PATH_PROPERTY} if set, else from {@code java.library.path},
     * else from the jar; does nothing if already loaded. After a failure, a later call tries again.
     *
     * @throws UnsatisfiedLinkError if no module loads; its message names the cause and every place tried
     */
    public static synchronized void load() {
        if (loadedFrom != null) {
            return;
        }
        Attempts attempts = new Attempts();
        String explicit = System.getProperty(PATH_PROPERTY);
        if (explicit != null && !explicit.isEmpty()) {
            Path file = Path.of(explicit).toAbsolutePath().normalize();
            if (loadFile(file, PATH_PROPERTY, attempts)) {
                return;
            }
            if (!attempts.lastHeldByOtherLoader) {
                throw attempts.failure(null);
            }
        } else {
            Path onLibraryPath = findOnLibraryPath(attempts);
            if (onLibraryPath != null && loadFile(onLibraryPath, "java.library.path", attempts)) {
                loadedFrom = "java.library.path";
                return;
            }
        }
        loadFromJar(attempts);
    }

    /**
     * Loads the module from an explicit file; does nothing if that file is already loaded.
     *
     * @param file the module file, for example {@code liblmvnative.so}
     * @throws IllegalStateException if the module is already loaded from elsewhere
     * @throws UnsatisfiedLinkError if there is no such file, it is not a module of this version, or it does not load
     */
    public static synchronized void load(Path file) {
        Path absolute = file.toAbsolutePath().normalize();
        if (absolute.toString().equals(loadedFrom)) {
            return;
        }
        if (loadedFrom != null) {
            throw new IllegalStateException(MODULE_NAME + " is already loaded from " + loadedFrom);
        }
        Attempts attempts = new Attempts();
        if (!loadFile(absolute, "load(Path)", attempts)) {
            throw attempts.failure(null);
        }
    }

    /**
     * Where the module was loaded from: {@code java.library.path}, the file given, or the
     * temporary file extracted from the jar followed by the jar resource; null if not loaded.
     *
     * @return the place, or null
     */
    public static synchronized String loadedFrom() {
        return loadedFrom;
    }

    /**
     * The platform folder of this JVM, {@code <os>-<arch>}, for example {@code linux-x86_64}.
     *
     * @return the folder's name
     */
    public static String platform() {
        String os = System.getProperty("os.name", "unknown").toLowerCase(Locale.ROOT);
        if (os.startsWith("windows")) {
            os = "windows";
        } else if (os.startsWith("mac") || os.startsWith("darwin")) {
            os = "macos";
        } else {
            os = os.replaceAll("[^a-z0-9]+", "");
        }
        String arch = System.getProperty("os.arch", "unknown").toLowerCase(Locale.ROOT);
        switch (arch) {
            case "amd64":
            case "x86_64":
            case "x86-64":
                arch = "x86_64";
                break;
            case "aarch64":
            case "arm64":
                arch = "aarch64";
                break;
            default:
                arch = arch.replaceAll("[^a-z0-9_]+", "");
        }
        return os + "-" + arch;
    }

    /**
     * The resource path of the module inside the jar for this JVM's platform.
     *
     * @return the path, for example {@code native/linux-x86_64/liblmvnative.so}
     */
    public static String resourcePath() {
        return "native/" + platform() + "/" + System.mapLibraryName(MODULE_NAME);
    }

    /**
     * The version that a module file names, read from the file without loading it.
     *
     * @param file a module file
     * @return its version, or null if the file names none (it is no lmvnative module, or one
     *     built before modules carried their version)
     * @throws IOException if the file cannot be read
     */
    public static String moduleVersion(Path file) throws IOException {
        if (Files.size(file) > MAX_MODULE_BYTES) {
            return null;
        }
        byte[] bytes = Files.readAllBytes(file);
        int at = indexOf(bytes, VERSION_MARKER);
        if (at < 0) {
            return null;
        }
        int start = at + VERSION_MARKER.length;
        int end = start;
        while (end < bytes.length && end - start < MAX_VERSION_LENGTH && bytes[end] > ' ' && bytes[end] < 127) {
            end++;
        }
        return new String(bytes, start, end - start, StandardCharsets.US_ASCII);
    }

    // Checks the version of a module file and loads it. On failure, records the cause in
    // attempts and returns false.
    private static boolean loadFile(Path file, String source, Attempts attempts) {
        if (!Files.isRegularFile(file)) {
            attempts.add(source + ": " + file + " (absent)", "no module file at " + file + " (" + source + ")");
            return false;
        }
        String version;
        try {
            version = moduleVersion(file);
        } catch (IOException e) {
            attempts.add(source + ": " + file + " (unreadable: " + e + ")", "cannot read " + file + ": " + e);
            return false;
        }
        if (!VERSION.equals(version)) {
            String what = version == null
                    ? file + " names no lmvnative version: it is a foreign module, or one older than " + VERSION
                    : file + " is lmvnative " + version + ", the classes are " + VERSION;
            attempts.add(source + ": " + what, what + "; remove or replace it");
            return false;
        }
        try {
            System.load(file.toString());
        } catch (UnsatisfiedLinkError e) {
            String message = String.valueOf(e.getMessage());
            boolean otherLoader = message.contains(OTHER_CLASS_LOADER);
            attempts.add(source + ": " + file + " (" + message + ")", explain(file, message));
            attempts.lastHeldByOtherLoader = otherLoader;
            return false;
        }
        loadedFrom = file.toString();
        return true;
    }

    // The first file named like the module in the folders of java.library.path, which the JVM's
    // own search would load; null (with the folders recorded) if there is none.
    private static Path findOnLibraryPath(Attempts attempts) {
        String fileName = System.mapLibraryName(MODULE_NAME);
        List<String> absent = new ArrayList<>();
        for (String folder : System.getProperty("java.library.path", "").split(File.pathSeparator)) {
            if (folder.isEmpty()) {
                continue;
            }
            Path candidate = Path.of(folder).toAbsolutePath().normalize().resolve(fileName);
            if (Files.isRegularFile(candidate)) {
                return candidate;
            }
            absent.add(candidate + " (absent)");
        }
        attempts.add("java.library.path: " + (absent.isEmpty() ? "empty" : String.join(", ", absent)), null);
        return null;
    }

    private static void loadFromJar(Attempts attempts) {
        String resource = resourcePath();
        ClassLoader loader = NativeLibrary.class.getClassLoader();
        URL url = loader == null ? null : loader.getResource(resource);
        if (url == null) {
            attempts.add("resource " + resource + ": not in " + codeSource(), null);
            attempts.causeUnlessKnown("no module for " + platform() + " in " + codeSource() + " nor elsewhere");
            throw attempts.failure(null);
        }
        Path base = extractionBase();
        removeLeftovers(base);
        Path folder = null;
        FileChannel lock = null;
        try {
            folder = createPrivateFolder(base);
            lock = lockFolder(folder);
            Path module = extract(url, resource, folder);
            String version = moduleVersion(module);
            if (!VERSION.equals(version)) {
                throw new IOException(url + " is lmvnative " + version + ", the classes are " + VERSION);
            }
            System.load(module.toString());
            loadedFrom = module + " (extracted from " + url + ")";
            releaseAfterLoad(folder, lock);
        } catch (IOException | UnsatisfiedLinkError e) {
            close(lock);
            discard(folder);
            String where = folder != null ? folder.toString() : base.toString();
            attempts.add("resource " + resource + " in " + codeSource() + " extracted into " + where + ": " + e.getMessage(),
                    explainExtraction(base, folder, e));
            throw attempts.failure(e);
        }
    }

    // The folder that holds the extraction folders, absolute: a relative java.io.tmpdir or
    // lumivane.lmvnative.tmpdir is taken from the current folder, since the JVM loads only an
    // absolute path.
    private static Path extractionBase() {
        String chosen = System.getProperty(EXTRACT_PROPERTY);
        if (chosen == null || chosen.isEmpty()) {
            chosen = System.getProperty("java.io.tmpdir");
        }
        return Path.of(chosen).toAbsolutePath().normalize();
    }

    private static Path createPrivateFolder(Path base) throws IOException {
        String prefix = FOLDER_PREFIX + ProcessHandle.current().pid() + "-";
        return Files.createTempDirectory(base, prefix, privateAttributes("rwx------"));
    }

    // Locks the folder's lock file for as long as this process uses the folder.
    private static FileChannel lockFolder(Path folder) throws IOException {
        FileChannel channel = FileChannel.open(folder.resolve(LOCK_FILE), StandardOpenOption.CREATE_NEW,
                StandardOpenOption.READ, StandardOpenOption.WRITE);
        try {
            channel.lock();
        } catch (IOException | RuntimeException e) {
            // A file system without locks: the folder is then only ever removed by its own process.
            channel.close();
            return null;
        }
        return channel;
    }

    // Copies the module into the folder as a file that only this user may read and write, created
    // anew (the module needs no other library of the jar), and returns the copy.
    private static Path extract(URL url, String resource, Path folder) throws IOException {
        return copy(url, folder.resolve(resource.substring(resource.lastIndexOf('/') + 1)));
    }

    private static Path copy(URL url, Path target) throws IOException {
        Files.createFile(target, privateAttributes("rw-------"));
        target.toFile().deleteOnExit();
        try (InputStream in = url.openStream();
                OutputStream out = Files.newOutputStream(target, StandardOpenOption.WRITE,
                        StandardOpenOption.TRUNCATE_EXISTING)) {
            in.transferTo(out);
        }
        return target;
    }

    private static FileAttribute<?>[] privateAttributes(String permissions) {
        boolean posix = FileSystems.getDefault().supportedFileAttributeViews().contains("posix");
        return posix ? new FileAttribute<?>[] {PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString(permissions))}
                : new FileAttribute<?>[0];
    }

    // Where the system allows it, the folder is removed at once: the loaded module's mapping stays
    // valid, and nothing is left behind even if the process dies. Windows keeps a loaded module's
    // file: there the folder stays locked until the process ends, and the exit hook, or else a
    // later run, removes it.
    private static void releaseAfterLoad(Path folder, FileChannel lock) {
        if (platform().startsWith("windows")) {
            heldLock = lock;
            folder.toFile().deleteOnExit();
            return;
        }
        removeFiles(folder);
        close(lock);
        try {
            Files.deleteIfExists(folder);
        } catch (IOException ignored) {
            // empty or not, a later run removes it once its lock can be taken
        }
    }

    // After a failed extraction or load: what can be removed now (a loaded companion may stay).
    private static void discard(Path folder) {
        if (folder == null) {
            return;
        }
        removeFiles(folder);
        try {
            Files.deleteIfExists(folder);
        } catch (IOException ignored) {
            // left for a later run
        }
    }

    // Removes the extraction folders of earlier runs that no running process uses: those of
    // other processes whose lock can be taken, or that have no lock file, and that are older
    // than LEFTOVER_AGE_MILLIS (a folder being set up is young). Folders of this process (other
    // class loaders) are left alone. Nothing here may stop the load.
    private static void removeLeftovers(Path base) {
        String own = FOLDER_PREFIX + ProcessHandle.current().pid() + "-";
        long youngest = System.currentTimeMillis() - LEFTOVER_AGE_MILLIS;
        try (DirectoryStream<Path> folders = Files.newDirectoryStream(base, FOLDER_PREFIX + "*")) {
            for (Path folder : folders) {
                String name = folder.getFileName().toString();
                if (name.startsWith(own) || !Files.isDirectory(folder, LinkOption.NOFOLLOW_LINKS)) {
                    continue;
                }
                FileTime modified = Files.getLastModifiedTime(folder, LinkOption.NOFOLLOW_LINKS);
                if (modified.toMillis() > youngest) {
                    continue;
                }
                removeIfUnused(folder);
            }
        } catch (IOException | RuntimeException ignored) {
            // an unreadable base folder: the extraction below reports it
        }
    }

    private static void removeIfUnused(Path folder) {
        Path lockFile = folder.resolve(LOCK_FILE);
        if (!Files.exists(lockFile, LinkOption.NOFOLLOW_LINKS)) {
            removeFolder(folder);
            return;
        }
        boolean unused = false;
        try (FileChannel channel = FileChannel.open(lockFile, StandardOpenOption.READ, StandardOpenOption.WRITE)) {
            FileLock lock = channel.tryLock();
            if (lock != null) {
                unused = true;
                removeFiles(folder);
            }
        } catch (IOException | OverlappingFileLockException e) {
            // held by a running process, or not ours to open
        }
        if (unused) {
            removeFolder(folder);  // the lock file too, where it could not go while open (Windows)
        }
    }

    private static void removeFolder(Path folder) {
        removeFiles(folder);
        try {
            Files.deleteIfExists(folder);
        } catch (IOException ignored) {
            // a file in use (Windows) or something that is not ours: left as it is
        }
    }

    // Removes the plain files (and links) in a folder, never following a link or descending.
    private static void removeFiles(Path folder) {
        try (DirectoryStream<Path> entries = Files.newDirectoryStream(folder)) {
            for (Path entry : entries) {
                if (!Files.isDirectory(entry, LinkOption.NOFOLLOW_LINKS)) {
                    try {
                        Files.deleteIfExists(entry);
                    } catch (IOException ignored) {
                        // in use: left for the exit hook or a later run
                    }
                }
            }
        } catch (IOException ignored) {
            // gone already, or unreadable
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

    // The cause of a failed System.load of a file, in words, with the remedy where there is one.
    private static String explain(Path file, String message) {
        if (message.contains(OTHER_CLASS_LOADER)) {
            return file + " is loaded by another class loader of this JVM";
        }
        if (message.contains("failed to map segment")) {
            return file.getParent() + " is on a file system mounted noexec, from which no module can be loaded";
        }
        return file + " does not load: " + message;
    }

    private static String explainExtraction(Path base, Path folder, Throwable e) {
        String hint = "; set -D" + EXTRACT_PROPERTY + " to a folder where this user may write and run programs";
        if (e instanceof UnsatisfiedLinkError) {
            String message = String.valueOf(e.getMessage());
            if (message.contains("failed to map segment")) {
                return base + " is on a file system mounted noexec, from which no module can be loaded; set -D"
                        + EXTRACT_PROPERTY + " to a folder on another file system";
            }
            return "the module extracted into " + folder + " does not load: " + message;
        }
        String source = System.getProperty(EXTRACT_PROPERTY) != null && !System.getProperty(EXTRACT_PROPERTY).isEmpty()
                ? EXTRACT_PROPERTY : "java.io.tmpdir";
        if (folder == null) {
            if (e instanceof NoSuchFileException) {
                return "the folder " + base + " (" + source + ") does not exist" + hint;
            }
            if (e instanceof AccessDeniedException) {
                return "cannot write to the folder " + base + " (" + source + "): permission denied" + hint;
            }
            if (e instanceof FileSystemException && ((FileSystemException) e).getReason() != null) {
                return "cannot write to the folder " + base + " (" + source + "): "
                        + ((FileSystemException) e).getReason() + hint;
            }
        }
        return "cannot extract the module into " + (folder != null ? folder : base) + " (" + source + "): " + e + hint;
    }

    private static int indexOf(byte[] bytes, byte[] pattern) {
        outer:
        for (int i = 0; i + pattern.length <= bytes.length; i++) {
            for (int j = 0; j < pattern.length; j++) {
                if (bytes[i + j] != pattern[j]) {
                    continue outer;
                }
            }
            return i;
        }
        return -1;
    }

    private static String codeSource() {
        try {
            return String.valueOf(NativeLibrary.class.getProtectionDomain().getCodeSource().getLocation());
        } catch (RuntimeException e) {
            return "the class path";
        }
    }

    // The places tried, one entry each, and the cause that the error names first: the latest
    // failure of a module that was found, else that none was found.
    private static final class Attempts {
        private final List<String> tried = new ArrayList<>();
        private String cause;
        boolean lastHeldByOtherLoader;

        void add(String place, String causeOfFailure) {
            tried.add(place);
            lastHeldByOtherLoader = false;
            if (causeOfFailure != null) {
                cause = causeOfFailure;
            }
        }

        void causeUnlessKnown(String causeOfFailure) {
            if (cause == null) {
                cause = causeOfFailure;
            }
        }

        UnsatisfiedLinkError failure(Throwable e) {
            String platform = platform() + " (" + System.getProperty("os.name") + ", " + System.getProperty("os.arch") + ")";
            UnsatisfiedLinkError error = new UnsatisfiedLinkError("cannot load " + MODULE_NAME + " " + VERSION + " for "
                    + platform + ": " + (cause != null ? cause : "no module found") + ". Tried " + String.join("; ", tried));
            if (e != null) {
                error.initCause(e);
            }
            return error;
        }
    }
}
