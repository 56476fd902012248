package com.quendrel.lumivane;

import java.io.Closeable;
import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.lang.module.ModuleDescriptor;
import java.lang.module.ModuleReader;
import java.lang.module.ResolvedModule;
import java.net.URL;
import java.nio.channels.FileChannel;
import java.nio.file.AccessDeniedException;
import java.nio.file.DirectoryStream;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Iterator;
import java.util.List;
import java.util.Locale;
import java.util.Optional;
import java.util.Set;
import java.util.TreeSet;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;

/**
 * Loads the native module {@value #MODULE_NAME} once per class loader.
 *
 * <p>{@link #load()} tries, in this order: the file named by the system property
 * {@value #PATH_PROPERTY} (and nothing else when it is set, unless another class loader of this
 * JVM has loaded that file already); the module file in the runtime image's own library folder
 * ({@code lib/} under {@code java.home}, {@code bin\} on Windows), where a jlink or jpackage image
 * keeps native code; the module file on {@code java.library.path}, so that an application may
 * ship its own copy; and the copy inside the jar, at {@code native/<os>-<arch>/<file name>} (for
 * example {@code native/linux-x86_64/liblmvnative.so}), which is extracted into a private
 * temporary file and loaded from there. A file found in place is loaded where it is.
 *
 * <p>Before it loads a file, the loader reads its header and the version it names. A module of
 * another operating system or processor, a truncated or foreign file, a folder, a module whose
 * version is not {@link #VERSION}, or a file that is no lmvnative module, is not loaded: in the
 * runtime image or on {@code java.library.path} it is passed over for the jar's copy, as is a
 * file that another class loader holds (the JVM lets only one class loader load a file).
 *
 * <p>The jar's copy is extracted into a fresh folder that only the current user may enter, under
 * {@code java.io.tmpdir} or the folder named by the system property {@value #EXTRACT_PROPERTY}
 * (made absolute), and removed again: at once where the system allows it, else at exit, and
 * else (a process that was killed, or Windows, which keeps a loaded module's file) by a later
 * run. That run removes only what it can prove is a leftover of this loader: a folder of exactly
 * the name the loader gives, of a process that no longer holds its lock file, holding nothing but
 * the lock file and the module; anything else is left as it is.
 *
 * <p>When nothing loads, the {@link UnsatisfiedLinkError} states the cause in its first sentence
 * (native access denied by the JVM, with the option that enables it; a folder on a file system
 * mounted {@code noexec}; a folder that cannot be written; a module of another platform or
 * version, a truncated or foreign file; no module for the platform, with the platforms the jar
 * carries; a system whose C library is musl), with the remedy, then every place that was tried.
 * A failed load leaves nothing behind: a later call of {@link #load()} tries again.
 *
 * <p>The places passed over, the one loaded from and the extraction folder are logged at
 * {@code DEBUG} through {@link System.Logger} (the logger named after this class), when the
 * application has configured logging: {@code java.util.logging} through its
 * {@code java.util.logging.config.file} or {@code java.util.logging.config.class} property,
 * {@code jdk.system.logger.level}, or a {@link System.LoggerFinder} of its own. Otherwise nothing
 * is logged, and the logging system is not started for it.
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

    private static final long MAX_MODULE_BYTES = 256L << 20;
    // The module's file name on each platform that the jar may carry.
    private static final String[] MODULE_FILE_NAMES = {
        "lib" + MODULE_NAME + ".so", MODULE_NAME + ".dll", "lib" + MODULE_NAME + ".dylib"};

    private static final String OTHER_CLASS_LOADER = "already loaded in another classloader";
    private static final String RUNTIME_IMAGE = "runtime image";
    // System.load takes only an absolute path: this name is refused before any file is looked
    // at, after the JVM's check of native access.
    private static final String NATIVE_ACCESS_PROBE = MODULE_NAME + "-native-access-check";

    private static String loadedFrom;

    private NativeLibrary() {}

    /**
     * Loads the module from {@value #PATH_PROPERTY} if set, else from the runtime image's library
     * folder, else from {@code java.library.path}, else from the jar; does nothing if already
     * loaded. After a failure, a later call tries again.
     *
     * @throws UnsatisfiedLinkError if no module loads; its message names the cause and every place tried
     */
    public static synchronized void load() {
        if (loadedFrom != null) {
            return;
        }
        Attempts attempts = new Attempts();
        try {
            loadFirstFound(attempts);
        } catch (RuntimeException e) {
            // A property that names no valid path, or anything else unforeseen: the class that
            // loads the module must stay usable.
            attempts.causeUnlessKnown(String.valueOf(e));
            throw attempts.failure(e);
        } finally {
            attempts.log();
        }
    }

    /**
     * Loads the module from an explicit file; does nothing if that file is already loaded.
     *
     * @param file the module file, for example {@code liblmvnative.so}
     * @throws IllegalStateException if the module is already loaded from elsewhere
     * @throws UnsatisfiedLinkError if there is no such file, it is not a module of this platform
     *     and version, or it does not load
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
        try {
            denyWithoutNativeAccess(attempts);
            if (!loadFile(absolute, "load(Path)", attempts)) {
                throw attempts.failure(null);
            }
        } finally {
            attempts.log();
        }
    }

    /**
     * Where the module was loaded from: {@code java.library.path}, the file given or found in the
     * runtime image, or the temporary file extracted from the jar followed by the jar resource;
     * null if not loaded.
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
            os = keep(os, false);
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
            case "x86":
            case "i386":
            case "i486":
            case "i586":
            case "i686":
                arch = "x86";
                break;
            default:
                arch = keep(arch, true);
        }
        return os + "-" + arch;
    }

    // The letters and digits of a name (and underscores where allowed).
    private static String keep(String name, boolean underscore) {
        StringBuilder kept = new StringBuilder(name.length());
        for (int k = 0; k < name.length(); k++) {
            char c = name.charAt(k);
            if (c >= 'a' && c <= 'z' || c >= '0' && c <= '9' || underscore && c == '_') {
                kept.append(c);
            }
        }
        return kept.toString();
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
        return ModuleFile.version(file);
    }

    private static void loadFirstFound(Attempts attempts) {
        denyWithoutNativeAccess(attempts);
        String explicit = System.getProperty(PATH_PROPERTY);
        if (explicit != null && !explicit.isEmpty()) {
            Path file = absolute(explicit, PATH_PROPERTY, attempts);
            if (loadFile(file, PATH_PROPERTY, attempts)) {
                return;
            }
            if (!attempts.lastHeldByOtherLoader) {
                throw attempts.failure(null);
            }
        } else {
            Path inImage = inRuntimeImage();
            if (inImage != null && inImage.toFile().exists()) {
                if (loadFile(inImage, RUNTIME_IMAGE, attempts)) {
                    return;
                }
            } else if (inImage != null) {
                attempts.add(RUNTIME_IMAGE + ": " + inImage + " (absent)", null);
            }
            Path onLibraryPath = findOnLibraryPath(attempts);
            if (onLibraryPath != null && loadFile(onLibraryPath, "java.library.path", attempts)) {
                loadedFrom = "java.library.path";
                return;
            }
        }
        loadFromJar(attempts);
    }

    private static Path absolute(String path, String source, Attempts attempts) {
        try {
            return Path.of(path).toAbsolutePath().normalize();
        } catch (InvalidPathException e) {
            attempts.add(source + ": " + path + " (" + e.getMessage() + ")", source + " names no valid path: " + e.getMessage());
            throw attempts.failure(e);
        }
    }

    // The module file in the runtime image's own folder of native code, where jlink puts the
    // libraries of a jmod; null if java.home is not set.
    private static Path inRuntimeImage() {
        String home = System.getProperty("java.home");
        if (home == null || home.isEmpty()) {
            return null;
        }
        try {
            return Path.of(home, platform().startsWith("windows") ? "bin" : "lib", System.mapLibraryName(MODULE_NAME))
                    .toAbsolutePath().normalize();
        } catch (InvalidPathException e) {
            return null;
        }
    }

    // From JDK 24 on, a JVM started with --illegal-native-access=deny refuses System.load to a
    // module without native access, with an IllegalCallerException. Checked before anything is
    // extracted: System.load of a name that is no absolute path makes the JVM's check and then
    // refuses the name. Where access is only warned about, the JVM's warning comes here, once.
    private static void denyWithoutNativeAccess(Attempts attempts) {
        if (javaFeature() < 24) {
            return;
        }
        try {
            System.load(NATIVE_ACCESS_PROBE);
        } catch (IllegalCallerException e) {
            attempts.cause(nativeAccessDenied());
            throw attempts.failure(e);
        } catch (UnsatisfiedLinkError expected) {
            // access granted: the name is refused as it should be
        }
    }

    // The cause and remedy when the JVM denies native access to this class's module.
    private static String nativeAccessDenied() {
        Module module = NativeLibrary.class.getModule();
        if (module.isNamed()) {
            return "this JVM denies native access to the module " + module.getName()
                    + " (--illegal-native-access=deny): add --enable-native-access=" + module.getName()
                    + " to the java command (in a jlink image, to --add-options)";
        }
        return "this JVM denies native access to the class path (--illegal-native-access=deny): add"
                + " --enable-native-access=ALL-UNNAMED to the java command, or Enable-Native-Access: ALL-UNNAMED"
                + " to the manifest of the jar that java -jar runs";
    }

    private static int javaFeature() {
        return Runtime.version().feature();
    }

    // Checks what a module file is and loads it. On failure, records the cause in attempts and
    // returns false.
    private static boolean loadFile(Path file, String source, Attempts attempts) {
        String refused = refusal(file);
        if (refused != null) {
            attempts.add(source + ": " + file + " (" + refused + ")", file + " " + refused + remedy(refused));
            attempts.debug("passed over " + file + " (" + source + "): " + refused);
            return false;
        }
        try {
            System.load(file.toString());
        } catch (UnsatisfiedLinkError e) {
            String message = String.valueOf(e.getMessage());
            boolean otherLoader = message.contains(OTHER_CLASS_LOADER);
            attempts.add(source + ": " + file + " (" + message + ")", explain(file, message));
            attempts.debug("passed over " + file + " (" + source + "): " + message);
            attempts.lastHeldByOtherLoader = otherLoader;
            return false;
        } catch (IllegalCallerException e) {
            attempts.cause(nativeAccessDenied());
            throw attempts.failure(e);
        }
        loadedFrom = file.toString();
        attempts.debug("loaded " + file + " (" + source + ")");
        return true;
    }

    // Why a file is not loaded, as the end of a sentence that starts with the file; null if it is
    // a module of this platform and version.
    private static String refusal(Path file) {
        File plain = file.toFile();
        if (plain.isDirectory()) {
            return "is a folder, not a module file: name the module file itself, for example "
                    + file.resolve(System.mapLibraryName(MODULE_NAME));
        }
        if (!plain.exists()) {
            return "does not exist";
        }
        if (!plain.isFile()) {
            return "is no regular file";
        }
        ModuleFile module;
        try {
            if (plain.length() > MAX_MODULE_BYTES) {
                return "is no module: it has " + plain.length() + " bytes";
            }
            module = ModuleFile.read(file);
        } catch (IOException e) {
            return "cannot be read: " + e;
        }
        return refusal(module);
    }

    private static String refusal(ModuleFile module) {
        String platform = platform();
        if (module.format == null) {
            return module.size == 0 ? "is empty" : module.size < 64 ? "has " + module.size + " bytes, too few for a module"
                    : "is no native module: it has no ELF, PE or Mach-O header";
        }
        if (module.extent > module.size) {
            return "is a truncated copy of " + module.description() + ": its headers describe " + module.extent
                    + " bytes, the file has " + module.size;
        }
        if (!module.isFor(platform)) {
            return "is " + module.description() + "; this JVM needs " + platform;
        }
        if (module.notLibrary != null) {
            return "is " + module.notLibrary + " for " + platform + ", not a shared library";
        }
        if (module.version == null) {
            return "names no lmvnative version: it is a foreign module, or one older than " + VERSION;
        }
        if (!VERSION.equals(module.version)) {
            return "is lmvnative " + module.version + ", the classes are " + VERSION;
        }
        return null;
    }

    private static String remedy(String refusal) {
        if (refusal.equals("does not exist")) {
            return "";
        }
        if (refusal.startsWith("is a folder")) {
            return "";
        }
        if (refusal.contains("this JVM needs")) {
            return ": use the module of native/" + platform() + "/ in the release jar";
        }
        return "; remove or replace it";
    }

    // The first file named like the module in the folders of java.library.path, which the JVM's
    // own search would load; null (with the folders recorded) if there is none.
    private static Path findOnLibraryPath(Attempts attempts) {
        String fileName = System.mapLibraryName(MODULE_NAME);
        String path = System.getProperty("java.library.path", "");
        StringBuilder absent = new StringBuilder();
        int start = 0;
        while (start <= path.length()) {
            int end = path.indexOf(File.pathSeparatorChar, start);
            if (end < 0) {
                end = path.length();
            }
            String folder = path.substring(start, end);
            start = end + 1;
            if (folder.isEmpty()) {
                continue;
            }
            Path candidate;
            try {
                candidate = Path.of(folder).toAbsolutePath().normalize().resolve(fileName);
            } catch (InvalidPathException e) {
                continue;
            }
            if (candidate.toFile().exists()) {
                return candidate;
            }
            absent.append(absent.length() == 0 ? "" : ", ").append(candidate).append(" (absent)");
        }
        attempts.add("java.library.path: " + (absent.length() == 0 ? "empty" : absent.toString()), null);
        return null;
    }

    private static void loadFromJar(Attempts attempts) {
        String resource = resourcePath();
        Resource source;
        try {
            source = Resource.find(resource);
        } catch (IOException e) {
            attempts.add("resource " + resource + " in " + codeSource() + ": " + e, "cannot read " + codeSource() + ": " + e);
            throw attempts.failure(e);
        }
        if (source == null) {
            attempts.add("resource " + resource + ": not in " + codeSource(), null);
            attempts.causeUnlessKnown("no module for " + platform() + " in " + codeSource() + " nor elsewhere: "
                    + carried());
            throw attempts.failure(null);
        }
        try {
            extractAndLoad(source, resource, attempts);
        } finally {
            source.close();
        }
    }

    private static void extractAndLoad(Resource source, String resource, Attempts attempts) {
        Path base = ExtractionFolders.base();
        for (Path removed : ExtractionFolders.removeLeftovers(base)) {
            attempts.debug("removed " + removed + ", left by an earlier run");
        }
        Path folder = null;
        Path module = null;
        FileChannel lock = null;
        try {
            folder = ExtractionFolders.create(base);
            attempts.debug("extracting " + source.name + " into " + folder);
            lock = ExtractionFolders.lock(folder);
            module = folder.resolve(System.mapLibraryName(MODULE_NAME));
            source.copyTo(module);
            String refused = refusal(module);
            if (refused != null) {
                throw new IOException("the copy of " + source.name + " " + refused);
            }
            System.load(module.toString());
            loadedFrom = module + " (extracted from " + source.name + ")";
            attempts.debug("loaded " + loadedFrom);
            ExtractionFolders.releaseAfterLoad(folder, module, lock);
        } catch (IOException | UnsatisfiedLinkError | RuntimeException e) {
            ExtractionFolders.discard(folder, module, lock);
            if (e instanceof IllegalCallerException) {
                attempts.cause(nativeAccessDenied());
                throw attempts.failure(e);
            }
            String where = folder != null ? folder.toString() : base.toString();
            attempts.add("resource " + resource + " in " + codeSource() + " extracted into " + where + ": " + e.getMessage(),
                    explainExtraction(base, folder, e));
            throw attempts.failure(e);
        }
    }

    // The module inside the jar (or folder, or runtime image) of these classes, open for reading:
    // read from the jar file itself where the code source is one, with no URL connection, and
    // from a named module by the module itself; else found through the class loader.
    private static final class Resource implements Closeable {
        final String name;
        private final InputStream in;
        private final ZipFile zip;

        private Resource(String name, InputStream in, ZipFile zip) {
            this.name = name;
            this.in = in;
            this.zip = zip;
        }

        static Resource find(String resource) throws IOException {
            Module module = NativeLibrary.class.getModule();
            String location = codeSource();
            if (module.isNamed()) {
                // A module's own resources, outside any package, are open to all.
                InputStream in = module.getResourceAsStream(resource);
                if (in != null) {
                    String name = location.startsWith("jrt:") ? location + "/" + resource
                            : location.endsWith("/") ? location + resource : "jar:" + location + "!/" + resource;
                    return new Resource(name, in, null);
                }
            } else {
                Path jar = codeSourceFile();
                if (jar != null && jar.toFile().isFile()) {
                    ZipFile zip = new ZipFile(jar.toFile());
                    ZipEntry entry = zip.getEntry(resource);
                    if (entry != null) {
                        return new Resource("jar:" + location + "!/" + resource, zip.getInputStream(entry), zip);
                    }
                    zip.close();
                }
            }
            ClassLoader loader = NativeLibrary.class.getClassLoader();
            URL url = loader == null ? null : loader.getResource(resource);
            return url == null ? null : new Resource(url.toString(), url.openStream(), null);
        }

        // Writes the module into a new file that only this user may read and write.
        void copyTo(Path target) throws IOException {
            Files.createFile(target, ExtractionFolders.ownerOnly(false));
            target.toFile().deleteOnExit();
            byte[] buffer = new byte[1 << 16];
            try (OutputStream out = new FileOutputStream(target.toFile())) {
                for (int n; (n = in.read(buffer)) > 0; ) {
                    out.write(buffer, 0, n);
                }
            }
        }

        @Override
        public void close() {
            try {
                in.close();
                if (zip != null) {
                    zip.close();
                }
            } catch (IOException ignored) {
                // read to the end already, or given up
            }
        }
    }

    // The platforms for which the jar of these classes carries a module: its native/<platform>/
    // folders. Only for the error, so it may take its time.
    private static String carried() {
        Set<String> platforms = new TreeSet<>();
        try {
            Module module = NativeLibrary.class.getModule();
            Path file = codeSourceFile();
            if (module.isNamed() && module.getLayer() != null) {
                Optional<ResolvedModule> resolved = module.getLayer().configuration().findModule(module.getName());
                if (resolved.isPresent()) {
                    try (ModuleReader reader = resolved.get().reference().open()) {
                        for (Iterator<String> names = reader.list().iterator(); names.hasNext(); ) {
                            addPlatform(names.next(), platforms);
                        }
                    }
                }
            } else if (file != null && Files.isDirectory(file)) {
                Path folder = file.resolve("native");
                if (Files.isDirectory(folder)) {
                    try (DirectoryStream<Path> entries = Files.newDirectoryStream(folder)) {
                        for (Path entry : entries) {
                            for (String name : MODULE_FILE_NAMES) {
                                if (Files.exists(entry.resolve(name))) {
                                    platforms.add(entry.getFileName().toString());
                                }
                            }
                        }
                    }
                }
            } else if (file != null) {
                try (ZipFile zip = new ZipFile(file.toFile())) {
                    for (var entries = zip.entries(); entries.hasMoreElements(); ) {
                        addPlatform(entries.nextElement().getName(), platforms);
                    }
                }
            }
        } catch (IOException | RuntimeException e) {
            return "which platforms the jar carries is unknown (" + e + ")";
        }
        String holder = codeSource().startsWith("jrt:") ? "the runtime image" : "the jar";
        if (platforms.isEmpty()) {
            return holder + " carries no native module (it holds the classes alone: use the release jar, or put the"
                    + " module on java.library.path)";
        }
        return holder + " carries modules for " + ModuleFile.list(platforms.toArray(new String[0]));
    }

    // native/<platform>/<module file> adds the platform.
    private static void addPlatform(String name, Set<String> platforms) {
        int slash = name.indexOf('/', "native/".length());
        if (name.startsWith("native/") && slash > "native/".length() && isModuleFileName(name.substring(slash + 1))) {
            platforms.add(name.substring("native/".length(), slash));
        }
    }

    private static boolean isModuleFileName(String name) {
        for (String moduleFile : MODULE_FILE_NAMES) {
            if (moduleFile.equals(name)) {
                return true;
            }
        }
        return false;
    }

    // The cause of a failed System.load of a file, in words, with the remedy where there is one.
    private static String explain(Path file, String message) {
        if (message.contains(OTHER_CLASS_LOADER)) {
            return file + " is loaded by another class loader of this JVM";
        }
        String system = systemCause(file.getParent(), message, "");
        return system != null ? system : file + " does not load: " + message;
    }

    // The cause of a failed System.load that lies in the system rather than in the module: the
    // folder is on a file system mounted noexec (then followed by noexecRemedy), or the C library
    // is musl; null if neither.
    private static String systemCause(Path folder, String message, String noexecRemedy) {
        if (message.contains("failed to map segment")) {
            return folder + " is on a file system mounted noexec, from which no module can be loaded" + noexecRemedy;
        }
        return musl(Path.of("/"), message);
    }

    /**
     * On a Linux system whose C library is musl (Alpine), the sentence that says so; else null.
     * Such a system has musl's loader {@code /lib/ld-musl-<arch>.so.1} and no glibc loader
     * ({@code ld-linux*}), or the loader's message names musl's wording.
     */
    static String musl(Path root, String message) {
        if (!platform().startsWith("linux")) {
            return null;
        }
        String loader = null;
        boolean glibc = false;
        for (String folder : new String[] {"lib", "lib64"}) {
            try (DirectoryStream<Path> entries = Files.newDirectoryStream(root.resolve(folder))) {
                for (Path entry : entries) {
                    String name = entry.getFileName().toString();
                    if (name.startsWith("ld-musl-") && loader == null) {
                        loader = entry.toString();
                    }
                    glibc |= name.startsWith("ld-linux");
                }
            } catch (IOException | RuntimeException e) {
                // no such folder
            }
        }
        boolean muslWords = message.contains("musl") || message.contains("Error relocating")
                || message.contains("symbol not found");
        if (loader == null || glibc) {
            if (!muslWords) {
                return null;
            }
        }
        return "this system's C library is musl" + (loader != null && !glibc ? " (" + loader + ")" : "")
                + ", and the Linux modules need glibc 2.28 or later (a glibc system, or a glibc-based JVM image): "
                + message;
    }

    private static String explainExtraction(Path base, Path folder, Throwable e) {
        String hint = "; set -D" + EXTRACT_PROPERTY + " to a folder where this user may write and run programs";
        if (e instanceof UnsatisfiedLinkError) {
            String message = String.valueOf(e.getMessage());
            String system = systemCause(base, message,
                    "; set -D" + EXTRACT_PROPERTY + " to a folder on another file system");
            return system != null ? system : "the module extracted into " + folder + " does not load: " + message;
        }
        String source = ExtractionFolders.baseSource();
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
        } else if (e.getMessage() != null && e.getMessage().startsWith("the copy of ")) {
            return e.getMessage();
        }
        return "cannot extract the module into " + (folder != null ? folder : base) + " (" + source + "): " + e + hint;
    }

    private static String codeSource() {
        try {
            return String.valueOf(NativeLibrary.class.getProtectionDomain().getCodeSource().getLocation());
        } catch (RuntimeException e) {
            return "the class path";
        }
    }

    // The jar or folder of these classes as a file, if it is one.
    private static Path codeSourceFile() {
        try {
            URL location = NativeLibrary.class.getProtectionDomain().getCodeSource().getLocation();
            if (!"file".equals(location.getProtocol())) {
                return null;
            }
            // A plain path needs no URI parsing; one with escapes or of another file system does.
            String path = location.getPath();
            return path.indexOf('%') < 0 && File.separatorChar == '/' ? Path.of(path) : Path.of(location.toURI());
        } catch (Exception e) {
            return null;
        }
    }

    // Whether the application has set up a logging backend that may show DEBUG records: only
    // then is System.getLogger asked, which otherwise starts java.util.logging for nothing (it
    // shows INFO and above unless configured).
    private static boolean loggingConfigured() {
        if (System.getProperty("java.util.logging.config.file") != null
                || System.getProperty("java.util.logging.config.class") != null
                || System.getProperty("jdk.system.logger.level") != null) {
            return true;
        }
        for (Module module : ModuleLayer.boot().modules()) {
            for (ModuleDescriptor.Provides provides : module.getDescriptor().provides()) {
                if (provides.service().equals("java.lang.System$LoggerFinder")) {
                    return true;
                }
            }
        }
        return false;
    }

    // The places tried, one entry each, and the cause that the error names first: the latest
    // failure of a module that was found, else that none was found. Also the DEBUG records of
    // the attempt, logged once it is over.
    private static final class Attempts {
        private final List<String> tried = new ArrayList<>();
        private final List<String> records = new ArrayList<>();
        private String cause;
        boolean lastHeldByOtherLoader;

        void add(String place, String causeOfFailure) {
            tried.add(place);
            lastHeldByOtherLoader = false;
            if (causeOfFailure != null) {
                cause = causeOfFailure;
            }
        }

        void cause(String causeOfFailure) {
            cause = causeOfFailure;
        }

        void causeUnlessKnown(String causeOfFailure) {
            if (cause == null) {
                cause = causeOfFailure;
            }
        }

        void debug(String record) {
            records.add(record);
        }

        void log() {
            if (records.isEmpty() || !loggingConfigured()) {
                return;
            }
            System.Logger logger = System.getLogger(NativeLibrary.class.getName());
            if (logger.isLoggable(System.Logger.Level.DEBUG)) {
                for (String record : records) {
                    logger.log(System.Logger.Level.DEBUG, record);
                }
            }
        }

        UnsatisfiedLinkError failure(Throwable e) {
            String platform = platform() + " (" + System.getProperty("os.name") + ", " + System.getProperty("os.arch") + ")";
            StringBuilder message = new StringBuilder("cannot load ").append(MODULE_NAME).append(' ').append(VERSION)
                    .append(" for ").append(platform).append(": ").append(cause != null ? cause : "no module found").append('.');
            if (!tried.isEmpty()) {
                message.append(" Tried ").append(String.join("; ", tried));
            }
            UnsatisfiedLinkError error = new UnsatisfiedLinkError(message.toString());
            if (e != null) {
                error.initCause(e);
            }
            debug(message.toString());
            return error;
        }
    }
}
