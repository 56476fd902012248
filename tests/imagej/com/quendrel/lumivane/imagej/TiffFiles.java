package com.quendrel.lumivane.imagej;

import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import javax.imageio.IIOImage;
import javax.imageio.ImageIO;
import javax.imageio.ImageReader;
import javax.imageio.ImageWriter;
import javax.imageio.stream.FileImageInputStream;
import javax.imageio.stream.FileImageOutputStream;

/** 16-bit greyscale TIFF files of one or several pages, as the tests write and read them. */
final class TiffFiles {
    private TiffFiles() {}

    /** One or several slices of the same size. */
    static final class Stack {
        final int width;
        final int height;
        final List<short[]> slices;

        Stack(int width, int height, List<short[]> slices) {
            this.width = width;
            this.height = height;
            this.slices = slices;
        }

        short[] slice(int index) {
            return slices.get(index);
        }
    }

    static Stack read(Path path) throws IOException {
        ImageReader reader = ImageIO.getImageReadersByFormatName("tiff").next();
        try (FileImageInputStream in = new FileImageInputStream(path.toFile())) {
            reader.setInput(in);
            List<short[]> slices = new ArrayList<>();
            int width = 0;
            int height = 0;
            for (int page = 0; page < reader.getNumImages(true); page++) {
                BufferedImage image = reader.read(page);
                width = image.getWidth();
                height = image.getHeight();
                slices.add((short[]) image.getRaster().getDataElements(0, 0, width, height, new short[width * height]));
            }
            return new Stack(width, height, slices);
        } finally {
            reader.dispose();
        }
    }

    static Path write(Path path, int width, int height, List<short[]> slices) throws IOException {
        ImageWriter writer = ImageIO.getImageWritersByFormatName("tiff").next();
        try (FileImageOutputStream out = new FileImageOutputStream(path.toFile())) {
            writer.setOutput(out);
            writer.prepareWriteSequence(null);
            for (short[] slice : slices) {
                BufferedImage image = new BufferedImage(width, height, BufferedImage.TYPE_USHORT_GRAY);
                image.getRaster().setDataElements(0, 0, width, height, slice);
                writer.writeToSequence(new IIOImage(image, null, null), null);
            }
            writer.endWriteSequence();
        } finally {
            writer.dispose();
        }
        return path;
    }
}
