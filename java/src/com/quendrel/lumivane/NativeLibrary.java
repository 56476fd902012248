package com.quendrel.lumivane;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.URL;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/**
 * Loads the native module {@value #MODULE_NAME} once per class loader.
 *
 * <p>{@link #load()} tries, in this order: the file named by the system property
 * {@value #PATH_PROPERTY} (and nothing else when it is set); the module by name on
 * {@code java.library.path}, so that an application may ship its own copy; and the copy inside
 * the jar, at {@code native/<os>-<arch>/<file name>} (for example
 * {@code native/linux-x86_64/liblmvnative.so}), which is extracted into a private temporary
 * file and loaded from there. The temporary file lies in a fresh directory that only the
 * current user may enter, under {@code java.io.tmpdir} or the folder named by the system property
 * {@value #EXTRACT_PROPERTY}, and is removed again (at once where the system allows it, else at
 * exit). When none of them loads, the {@link UnsatisfiedLinkError} names the platform and every
 * place that was tried.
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

    // The runtime DLLs that a MinGW build of the module imports; a jar for Windows carries them
    // beside the module, and they are loaded first so that the module's imports resolve.
    private static final String[] WINDOWS_RUNTIME = {"libwinpthread-1.dll", "libgcc_s_seh-1.dll", "libgomp-1.dll"};

    private static String loadedFrom;

    private NativeLibrary() {}

    /**
     * Loads the module from {@value #PATH_PROPERTY} if set, else from {@code java.library.path},
     * else from the jar; does nothing if already loaded.
     */
    public static synchronized void load() {
        if (loadedFrom != null) {
            return;
        }
        String explicit = System.getProperty(PATH_PROPERTY);
        if (explicit != null && !explicit.isEmpty()) {
            load(Path.of(explicit));
            return;
        }
        String fileName = System.mapLibraryName(MODULE_NAME);
        List<String> tried = new ArrayList<>();
        try {
            System.loadLibrary(MODULE_NAME);
            loadedFrom = "java.library.path";
            return;
        } catch (UnsatisfiedLinkError e) {
            tried.add(libraryPathAttempts(fileName, e));
        }
        String resource = resourcePath();
        URL url = NativeLibrary.class.getClassLoader() == null ? null
                : NativeLibrary.class.getClassLoader().getResource(resource);
        if (url == null) {
            tried.add("resource " + resource + ": not in " + codeSource());
            throw failure(tried, null);
        }
        try {
            Path extracted = extract(url, resource);
            System.load(extracted.toString());
            loadedFrom = extracted.toString() + " (extracted from " + url + ")";
            discardAfterLoad(extracted);
        } catch (IOException | UnsatisfiedLinkError e) {
            tried.add("resource " + resource + " in " + codeSource() + ": " + e.getMessage());
            throw failure(tried, e);
        }
    }

    /**
     * Loads the module from an explicit file; does nothing if that file is already loaded.
     *
     * @param file the module file, for example {@code liblmvnative.so}
     * @throws IllegalStateException if the module is already loaded from elsewhere
     * @throws UnsatisfiedLinkError if there is no such file or it does not load
     */
    public static synchronized void load(Path file) {
        Path absolute = file.toAbsolutePath().normalize();
        if (absolute.toString().equals(loadedFrom)) {
            return;
        }
        if (loadedFrom != null) {
            throw new IllegalStateException(MODULE_NAME + " is already loaded from " + loadedFrom);
        }
        if (!Files.isRegularFile(absolute)) {
            throw failure(List.of(PATH_PROPERTY + " or load(Path): no file at " + absolute), null);
        }
        try {
            System.load(absolute.toString());
        } catch (UnsatisfiedLinkError e) {
            throw failure(List.of(absolute + ": " + e.getMessage()), e);
        }
        loadedFrom = absolute.toString();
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

    private static String libraryPathAttempts(String fileName, UnsatisfiedLinkError error) {
        StringBuilder text = new StringBuilder("java.library.path:");
        String path = System.getProperty("java.library.path", "");
        boolean any = false;
        for (String folder : path.split(File.pathSeparator)) {
            if (folder.isEmpty()) {
                continue;
            }
            Path candidate = Path.of(folder).resolve(fileName);
            text.append(any ? ", " : " ").append(candidate);
            text.append(Files.exists(candidate) ? " (present: " + error.getMessage() + ")" : " (absent)");
            any = true;
        }
        if (!any) {
            text.append(" empty");
        }
        return text.toString();
    }

    // Copies the module into a fresh directory that only this user may enter, as a file that only
    // this user may read and write, created anew (never an existing file).
    private static Path extract(URL url, String resource) throws IOException {
        boolean posix = FileSystems.getDefault().supportedFileAttributeViews().contains("posix");
        FileAttribute<?>[] privateDir = posix
                ? new FileAttribute<?>[] {PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------"))}
                : new FileAttribute<?>[0];
        FileAttribute<?>[] privateFile = posix
                ? new FileAttribute<?>[] {PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------"))}
                : new FileAttribute<?>[0];
        String parent = System.getProperty(EXTRACT_PROPERTY);
        Path folder = parent != null && !parent.isEmpty()
                ? Files.createTempDirectory(Path.of(parent), MODULE_NAME + "-", privateDir)
                : Files.createTempDirectory(MODULE_NAME + "-", privateDir);
        folder.toFile().deleteOnExit();
        String directory = resource.substring(0, resource.lastIndexOf('/') + 1);
        if (platform().startsWith("windows")) {
            for (String runtime : WINDOWS_RUNTIME) {
                URL dependency = NativeLibrary.class.getClassLoader().getResource(directory + runtime);
                if (dependency != null) {
                    Path copy = copy(dependency, folder.resolve(runtime), privateFile);
                    System.load(copy.toString());
                }
            }
        }
        return copy(url, folder.resolve(resource.substring(directory.length())), privateFile);
    }

    private static Path copy(URL url, Path target, FileAttribute<?>[] attributes) throws IOException {
        Files.createFile(target, attributes);
        target.toFile().deleteOnExit();
        try (InputStream in = url.openStream();
                OutputStream out = Files.newOutputStream(target, StandardOpenOption.WRITE,
                        StandardOpenOption.TRUNCATE_EXISTING)) {
            in.transferTo(out);
        }
        return target;
    }

    // Where the system allows it, the loaded module's file is removed at once: the mapping stays
    // valid, and nothing is left behind even if the process dies. Elsewhere (Windows keeps a
    // loaded module's file locked) the exit hook registered on extraction removes what it can.
    private static void discardAfterLoad(Path extracted) {
        if (platform().startsWith("windows")) {
            return;
        }
        try {
            Files.deleteIfExists(extracted);
            Files.deleteIfExists(extracted.getParent());
        } catch (IOException ignored) {
            // left to the exit hook
        }
    }

    private static String codeSource() {
        try {
            return String.valueOf(NativeLibrary.class.getProtectionDomain().getCodeSource().getLocation());
        } catch (RuntimeException e) {
            return "the class path";
        }
    }

    private static UnsatisfiedLinkError failure(List<String> tried, Throwable cause) {
        String platform = platform() + " (" + System.getProperty("os.name") + ", " + System.getProperty("os.arch") + ")";
        UnsatisfiedLinkError error = new UnsatisfiedLinkError("cannot load " + MODULE_NAME + " for " + platform
                + "; tried " + String.join("; ", tried));
        if (cause != null) {
            error.initCause(cause);
        }
        return error;
    }
}
