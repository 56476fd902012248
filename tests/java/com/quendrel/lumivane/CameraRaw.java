package com.quendrel.lumivane;

import static org.junit.jupiter.api.Assertions.fail;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Optional;
import java.util.stream.Stream;

/** The real camera raw frame (a CR2 file) that Debian's rawtran-doc puts in its doc folder. */
public final class CameraRaw {
    private static final List<Path> FOLDERS = List.of(Path.of("/usr/share/doc/rawtran"),
            Path.of("/usr/share/doc/rawtran-doc"));

    private CameraRaw() {}

    /** The first CR2 file of the doc folder, or a failed assertion that says what to install. */
    public static Path find() throws IOException {
        for (Path candidate : FOLDERS) {
            if (Files.isDirectory(candidate)) {
                try (Stream<Path> files = Files.list(candidate)) {
                    Optional<Path> found = files.filter(p -> p.toString().toUpperCase().endsWith(".CR2")).sorted().findFirst();
                    if (found.isPresent()) {
                        return found.get();
                    }
                }
            }
        }
        return fail("no CR2 file in " + FOLDERS + "; scripts/setup.sh installs rawtran-doc");
    }
}
