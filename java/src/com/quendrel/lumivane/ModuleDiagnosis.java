package com.quendrel.lumivane;

import java.io.File;
import java.io.IOException;
import java.nio.file.AccessDeniedException;
import java.nio.file.DirectoryStream;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;

/**
 * Why a file is not loaded, in words, with the remedy where there is one: a file that is no
 * module of this platform and version (read from its header), a {@code System.load} that failed
 * (another class loader holds the file, a folder mounted {@code noexec}, a musl system), and an
 * extraction that failed (a folder that does not exist or cannot be written).
 */
final class ModuleDiagnosis {
    private static final String OTHER_CLASS_LOADER = "already loaded in another classloader";
    private static final String DOES_NOT_EXIST = "does not exist";

    private ModuleDiagnosis() {}

    /**
     * Why a file is not loaded, as the end of a sentence that starts with the file; null if it is
     * a module of this platform and version.
     */
    static String refusal(Path file) {
        File plain = file.toFile();
        if (plain.isDirectory()) {
            return "is a folder, not a module file: name the module file itself, for example "
                    + file.resolve(System.mapLibraryName(NativeLibrary.MODULE_NAME));
        }
        if (!plain.exists()) {
            return DOES_NOT_EXIST;
        }
        if (!plain.isFile()) {
            return "is no regular file";
        }
        ModuleFile module;
        try {
            if (plain.length() > ModuleFile.MAX_BYTES) {
                return "is no module: it has " + plain.length() + " bytes";
            }
            module = ModuleFile.read(file);
        } catch (IOException e) {
            return "cannot be read: " + e;
        }
        return refusal(module);
    }

    private static String refusal(ModuleFile module) {
        String platform = NativeLibrary.platform();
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
            return "names no lmvnative version: it is a foreign module, or one older than " + NativeLibrary.VERSION;
        }
        if (!NativeLibrary.VERSION.equals(module.version)) {
            return "is lmvnative " + module.version + ", the classes are " + NativeLibrary.VERSION;
        }
        return null;
    }

    /** What to do about a refusal of a file that source named ({@value NativeLibrary#PATH_PROPERTY}, load(Path)). */
    static String remedy(String refusal, String source) {
        if (refusal.equals(DOES_NOT_EXIST)) {
            String jarCopy = "native/" + NativeLibrary.platform() + "/" + System.mapLibraryName(NativeLibrary.MODULE_NAME)
                    + " of the release jar";
            return source.equals(NativeLibrary.PATH_PROPERTY)
                    ? ": set " + NativeLibrary.PATH_PROPERTY + " to the module file (" + jarCopy
                            + "), or leave it unset to load the jar's copy"
                    : ": pass the module file (" + jarCopy + ")";
        }
        if (refusal.startsWith("is a folder")) {
            return "";
        }
        if (refusal.contains("this JVM needs")) {
            return ": use the module of native/" + NativeLibrary.platform() + "/ in the release jar";
        }
        return "; remove or replace it";
    }

    /** Whether the message of a failed System.load says that another class loader holds the file. */
    static boolean heldByOtherLoader(String message) {
        return message.contains(OTHER_CLASS_LOADER);
    }

    /** The cause of a failed System.load of a file found in place. */
    static String loadFailure(Path file, String message) {
        if (heldByOtherLoader(message)) {
            return file + " is loaded by another class loader of this JVM";
        }
        String system = systemCause(file.getParent(), message, "");
        return system != null ? system : file + " does not load: " + message;
    }

    /**
     * The cause of a failed extraction into folder (null: it was not made) under base: the failed
     * System.load of the copy, or the failed writing of it.
     */
    static String extractionFailure(Path base, Path folder, Throwable e) {
        if (e instanceof UnsatisfiedLinkError) {
            String message = String.valueOf(e.getMessage());
            String system = systemCause(base, message,
                    "; set -D" + NativeLibrary.EXTRACT_PROPERTY + " to a folder on another file system");
            return system != null ? system : "the module extracted into " + folder + " does not load: " + message;
        }
        String hint = "; set -D" + NativeLibrary.EXTRACT_PROPERTY + " to a folder where this user may write and run programs";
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
        if (!NativeLibrary.platform().startsWith("linux")) {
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
        if ((loader == null || glibc) && !muslWords) {
            return null;
        }
        return "this system's C library is musl" + (loader != null && !glibc ? " (" + loader + ")" : "")
                + ", and the Linux modules need glibc 2.28 or later (a glibc system, or a glibc-based JVM image): "
                + message;
    }
}
