package com.quendrel.lumivane.lmv;

import java.nio.file.Path;

/** Frame files by name: TIFF for names ending in .tif or .tiff, binary PGM for every other name. */
final class FrameFile {
    private FrameFile() {}

    static Frame read(Path path) throws CliException {
        return Tiff.named(path) ? Tiff.read(path) : Pgm.read(path);
    }

    static void write(Path path, Frame frame) throws CliException {
        if (Tiff.named(path)) {
            Tiff.write(path, frame);
        } else {
            Pgm.write(path, frame);
        }
    }
}
