package com.quendrel.lumivane.lmv;

import java.io.BufferedOutputStream;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.channels.Channels;
import java.nio.channels.FileChannel;
import java.nio.file.AccessDeniedException;
import java.nio.file.AtomicMoveNotSupportedException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Set;
import java.util.concurrent.ThreadLocalRandom;

/**
 * Writes a file through a temporary file beside it that is synced to the disk and then renamed
 * into place, so that a failure, a killed process or a power loss leaves either the old file or
 * the new one, never part of one. A file that is replaced keeps its permissions; a name that is a
 * symbolic link stays a link, and the file it leads to is the one replaced.
 */
final class AtomicFile {
    interface Body {
        void write(OutputStream out) throws IOException;
    }

    /** Links followed before giving up, as many as Linux follows. */
    private static final int MAX_LINKS = 40;

    /** Windows cannot open a folder as a file, so its entries cannot be synced that way. */
    private static final boolean SYNC_FOLDERS = !System.getProperty("os.name", "").startsWith("Windows");

    private AtomicFile() {}

    static void write(Path target, Body body) throws CliException {
        Path destination = destination(target);
        Path folder = destination.getParent();
        if (folder == null || !Files.isDirectory(folder)) {
            throw CliException.failed(target + ": cannot write: no folder " + folder);
        }
        if (Files.isDirectory(destination)) {
            throw CliException.failed(target + ": cannot write: it is a folder");
        }
        Path temporary = folder.resolve("." + destination.getFileName() + "."
                + Long.toUnsignedString(ThreadLocalRandom.current().nextLong(), 36) + ".tmp");
        // An interrupted run (Ctrl-C) ends the JVM without finishing this method; the hook removes
        // the temporary file then.
        Thread cleanup = new Thread(() -> deleteQuietly(temporary));
        Runtime.getRuntime().addShutdownHook(cleanup);
        boolean renamed = false;
        try {
            writeSynced(temporary, permissionsOf(destination), body);
            rename(temporary, destination);
            renamed = true;
            syncFolder(folder);
        } catch (IOException e) {
            throw CliException.failed(target + ": cannot write: " + describe(e));
        } finally {
            if (!renamed) {
                deleteQuietly(temporary);
            }
            try {
                Runtime.getRuntime().removeShutdownHook(cleanup);
            } catch (IllegalStateException shuttingDown) {
                // the hook runs anyway
            }
        }
    }

    /** The file that writing to {@code target} replaces or creates: the end of its chain of links. */
    private static Path destination(Path target) throws CliException {
        Path path = target.toAbsolutePath();
        for (int links = 0; Files.isSymbolicLink(path); links++) {
            if (links == MAX_LINKS) {
                throw CliException.failed(target + ": cannot write: too many levels of symbolic links");
            }
            try {
                // A relative link is relative to the folder that holds it; the path is not
                // normalised, so that ".." goes where the system takes it.
                path = path.resolveSibling(Files.readSymbolicLink(path));
            } catch (IOException e) {
                throw CliException.failed(target + ": cannot write: " + describe(e));
            }
        }
        return path;
    }

    /** The permissions of the file to be replaced; null if there is none or no POSIX permissions. */
    private static Set<PosixFilePermission> permissionsOf(Path destination) throws IOException {
        try {
            return Files.getPosixFilePermissions(destination);
        } catch (NoSuchFileException | UnsupportedOperationException e) {
            return null;
        }
    }

    private static void writeSynced(Path temporary, Set<PosixFilePermission> permissions, Body body)
            throws IOException {
        // Created with the old permissions (less what the umask takes away), so that the content is
        // never more widely readable than the file it replaces, then given exactly those.
        FileAttribute<?>[] attributes = permissions == null ? new FileAttribute<?>[0]
                : new FileAttribute<?>[] {PosixFilePermissions.asFileAttribute(permissions)};
        try (FileChannel channel = FileChannel.open(temporary,
                Set.of(StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE), attributes)) {
            if (permissions != null) {
                Files.setPosixFilePermissions(temporary, permissions);
            }
            OutputStream out = new BufferedOutputStream(Channels.newOutputStream(channel), 1 << 16);
            body.write(out);
            out.flush();
            channel.force(true);
        }
    }

    private static void rename(Path temporary, Path destination) throws IOException {
        try {
            Files.move(temporary, destination, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
        } catch (AtomicMoveNotSupportedException e) {
            Files.move(temporary, destination, StandardCopyOption.REPLACE_EXISTING);
        }
    }

    /** Makes the rename itself survive a power loss: the folder's entries are synced too. */
    private static void syncFolder(Path folder) throws IOException {
        if (!SYNC_FOLDERS) {
            return;
        }
        try (FileChannel channel = FileChannel.open(folder, StandardOpenOption.READ)) {
            channel.force(true);
        }
    }

    private static void deleteQuietly(Path temporary) {
        try {
            Files.deleteIfExists(temporary);
        } catch (IOException ignored) {
            // nothing more to do; the name starts with a dot and ends in .tmp
        }
    }

    /** A short reason for an I/O failure, without the path that the caller names already. */
    static String describe(IOException e) {
        if (e instanceof NoSuchFileException) {
            return "no such file or folder";
        }
        if (e instanceof AccessDeniedException) {
            return "permission denied";
        }
        if (e instanceof FileSystemException && ((FileSystemException) e).getReason() != null) {
            return ((FileSystemException) e).getReason();
        }
        return e.getMessage() != null ? e.getMessage() : e.getClass().getSimpleName();
    }
}
