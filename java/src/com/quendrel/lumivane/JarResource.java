package com.quendrel.lumivane;

import java.io.Closeable;
import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.lang.module.ModuleReader;
import java.lang.module.ResolvedModule;
import java.net.URL;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Iterator;
import java.util.Optional;
import java.util.Set;
import java.util.TreeSet;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;

/**
 * The module inside the jar (or folder, or runtime image) of these classes, open for reading:
 * read from the jar file itself where the code source is one, with no URL connection, and from a
 * named module by the module itself; else found through the class loader. Also the platforms
 * whose modules the jar carries, for the error when it has none for this one.
 */
final class JarResource implements Closeable {
    // The module's file name on each platform that the jar may carry.
    private static final String[] MODULE_FILE_NAMES = {
        "lib" + NativeLibrary.MODULE_NAME + ".so", NativeLibrary.MODULE_NAME + ".dll",
        "lib" + NativeLibrary.MODULE_NAME + ".dylib"};

    /** The resource's address, for example {@code jar:file:/opt/app/lmvnative-0.1.0.jar!/native/linux-x86_64/liblmvnative.so}. */
    final String name;
    private final InputStream in;
    private final ZipFile zip;

    private JarResource(String name, InputStream in, ZipFile zip) {
        this.name = name;
        this.in = in;
        this.zip = zip;
    }

    /** The resource of that name, open; null if the jar has none. */
    static JarResource find(String resource) throws IOException {
        Module module = NativeLibrary.class.getModule();
        String location = codeSource();
        if (module.isNamed()) {
            // A module's own resources, outside any package, are open to all.
            InputStream in = module.getResourceAsStream(resource);
            if (in != null) {
                String name = location.startsWith("jrt:") ? location + "/" + resource
                        : location.endsWith("/") ? location + resource : "jar:" + location + "!/" + resource;
                return new JarResource(name, in, null);
            }
        } else {
            Path jar = codeSourceFile();
            if (jar != null && jar.toFile().isFile()) {
                ZipFile zip = new ZipFile(jar.toFile());
                ZipEntry entry = zip.getEntry(resource);
                if (entry != null) {
                    return new JarResource("jar:" + location + "!/" + resource, zip.getInputStream(entry), zip);
                }
                zip.close();
            }
        }
        ClassLoader loader = NativeLibrary.class.getClassLoader();
        URL url = loader == null ? null : loader.getResource(resource);
        return url == null ? null : new JarResource(url.toString(), url.openStream(), null);
    }

    /** Writes the module into a new file that only this user may read and write. */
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

    /** Where the classes come from: the jar's URL, a folder's, or the runtime image's {@code jrt:/module}. */
    static String codeSource() {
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

    /**
     * The platforms for which the jar of these classes carries a module, its {@code native/<platform>/}
     * folders, as the end of a sentence. Only for the error, so it may take its time.
     */
    static String carried() {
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
                addFolderPlatforms(file.resolve("native"), platforms);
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

    // Classes in a folder: its native/<platform>/ folders that hold a module file.
    private static void addFolderPlatforms(Path folder, Set<String> platforms) throws IOException {
        if (!Files.isDirectory(folder)) {
            return;
        }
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
}
