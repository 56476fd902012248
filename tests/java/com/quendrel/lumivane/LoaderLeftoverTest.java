package com.quendrel.lumivane;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileTime;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.stream.Stream;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * The removal of extraction folders that earlier runs left behind (a JVM killed while it
 * loaded), in a fresh JVM that loads from the jar: it removes a folder only where it can prove
 * the folder is the loader's own leftover, and leaves every file of anything else where it is,
 * whatever its name looks like, in the extraction folder that the application chose.
 */
class LoaderLeftoverTest {
    private static final String MODULE = System.mapLibraryName(NativeLibrary.MODULE_NAME);
    private static final FileTime OLD = FileTime.fromMillis(System.currentTimeMillis() - 10 * 60_000);

    @TempDir
    Path folder;
    private Path base;
    private Path outside;

    @Test
    void onlyTheLoadersOwnLeftoversAreRemoved() throws Exception {
        Assumptions.assumeTrue(Files.getFileStore(folder).supportsFileAttributeView("posix"),
                "skipped: the leftovers are made with POSIX permissions");
        base = Files.createDirectory(folder.resolve("extract"));
        outside = Files.createDirectory(folder.resolve("users-own"));
        Path linkTarget = Files.writeString(outside.resolve("target.so"), "the user's file");
        Path userLock = Files.writeString(outside.resolve("lock-target"), "the user's lock");
        Path userFolder = Files.createDirectory(outside.resolve("folder"));
        Files.writeString(userFolder.resolve(".lock"), "");
        Files.writeString(userFolder.resolve(MODULE), "the user's module");

        // The loader's own leftovers: a killed run's folder with its module, one killed before
        // the copy, and one whose module file is a link (removed as a link).
        List<Path> leftovers = List.of(
                leftover("lmvnative-999999991-00000000000000a1", ".lock", MODULE),
                leftover("lmvnative-999999991-00000000000000a2", ".lock"),
                leftover("lmvnative-999999991-00000000000000a3", ".lock", MODULE + ">" + linkTarget));

        // Everything else stays, file by file.
        leftover("lmvnative-0.1.0-sources", "README.txt");  // the release's sources, unpacked
        leftover("lmvnative-123", "notes.txt", ".lock", MODULE);
        leftover("lmvnative-123-4567", "keep.txt", ".lock", MODULE);
        leftover("lmvnative-999999992-00000000000000b1", ".lock", MODULE, "data.txt");  // a file of the user's
        leftover("lmvnative-999999992-00000000000000B2", ".lock", MODULE);  // not the shape: upper case
        leftover("lmvnative-999999992-0000000000000b3", ".lock", MODULE);  // 15 digits
        leftover("lmvnative-0999999992-00000000000000b4", ".lock", MODULE);  // a pid with a leading zero
        leftover("lmvnative-999999992-00000000000000b5", MODULE);  // no lock file
        leftover("lmvnative-999999992-00000000000000b6", ".lock>" + userLock, MODULE);  // the lock file a link
        leftover("lmvnative-999999992-00000000000000b7", ".lock", MODULE + "/");  // a folder of that name
        Path open = leftover("lmvnative-999999992-00000000000000b8", ".lock", MODULE);
        Files.setPosixFilePermissions(open, PosixFilePermissions.fromString("rwxr-xr-x"));
        Files.setLastModifiedTime(open, OLD);
        Path young = leftover("lmvnative-999999992-00000000000000b9", ".lock", MODULE);
        Files.setLastModifiedTime(young, FileTime.fromMillis(System.currentTimeMillis()));
        Files.createSymbolicLink(base.resolve("lmvnative-999999992-00000000000000ba"), userFolder);
        Path held = leftover("lmvnative-999999992-00000000000000bb", ".lock", MODULE);

        // Read before the lock is taken: closing any other descriptor of the lock file in this
        // process would release the lock.
        Map<String, String> before = snapshot(folder);
        try (FileChannel channel = FileChannel.open(held.resolve(".lock"), StandardOpenOption.READ, StandardOpenOption.WRITE);
                FileLock lock = channel.lock()) {
            LoaderFiles.probe(folder, JarLoadProbe.class, List.of("-Dlumivane.lmvnative.tmpdir=" + base),
                    List.of(ToolFiles.libraryJar(), LoaderFiles.testsJar())).assertSucceeded();
            assertTrue(lock.isValid());
        }

        Map<String, String> expected = new TreeMap<>(before);
        for (Path leftover : leftovers) {
            String name = folder.relativize(leftover).toString();
            expected.keySet().removeIf(path -> path.equals(name) || path.startsWith(name + "/"));
        }
        assertEquals(expected, snapshot(folder), "only the loader's leftovers are gone, everything else is unchanged");
    }

    // A folder in base with the entries given: "name" a file, "name/" a folder, "name>target" a
    // link; made with the owner-only permissions the loader gives, and older than a minute.
    private Path leftover(String name, String... entries) throws IOException {
        Path leftover = Files.createDirectory(base.resolve(name),
                PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
        for (String entry : entries) {
            int arrow = entry.indexOf('>');
            if (arrow > 0) {
                Files.createSymbolicLink(leftover.resolve(entry.substring(0, arrow)), Path.of(entry.substring(arrow + 1)));
            } else if (entry.endsWith("/")) {
                Files.writeString(Files.createDirectory(leftover.resolve(entry.substring(0, entry.length() - 1)))
                        .resolve("inside.txt"), "inside");
            } else {
                Files.writeString(leftover.resolve(entry), entry.equals(".lock") ? "" : "content of " + entry);
            }
        }
        Files.setLastModifiedTime(leftover, OLD);
        return leftover;
    }

    // Every path under root, links not followed, with what it is: a file's content, a link's
    // target, or a folder.
    private static Map<String, String> snapshot(Path root) throws IOException {
        Map<String, String> entries = new TreeMap<>();
        List<Path> paths = new ArrayList<>();
        try (Stream<Path> walk = Files.walk(root)) {
            walk.forEach(paths::add);
        }
        for (Path path : paths) {
            String what;
            if (Files.isSymbolicLink(path)) {
                what = "link to " + Files.readSymbolicLink(path);
            } else if (Files.isDirectory(path, LinkOption.NOFOLLOW_LINKS)) {
                what = "folder";
            } else {
                what = "file " + new String(Files.readAllBytes(path), StandardCharsets.UTF_8);
            }
            entries.put(root.relativize(path).toString(), what);
        }
        return entries;
    }
}
