package com.quendrel.lumivane.lmv;

import java.awt.image.BufferedImage;
import java.awt.image.DataBuffer;
import java.awt.image.Raster;
import java.awt.image.SampleModel;
import java.awt.image.WritableRaster;
import java.io.IOException;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Iterator;
import javax.imageio.IIOImage;
import javax.imageio.ImageIO;
import javax.imageio.ImageReader;
import javax.imageio.ImageTypeSpecifier;
import javax.imageio.ImageWriteParam;
import javax.imageio.ImageWriter;
import javax.imageio.metadata.IIOMetadata;
import javax.imageio.plugins.tiff.BaselineTIFFTagSet;
import javax.imageio.plugins.tiff.TIFFDirectory;
import javax.imageio.plugins.tiff.TIFFField;
import javax.imageio.plugins.tiff.TIFFTag;
import javax.imageio.stream.FileImageInputStream;
import javax.imageio.stream.ImageInputStream;
import javax.imageio.stream.ImageOutputStream;
import javax.imageio.stream.MemoryCacheImageOutputStream;

/**
 * 16-bit greyscale TIFF files of one page, through the JDK's own TIFF plugin of ImageIO: either
 * byte order, uncompressed or with any compression that plugin reads. The samples are unsigned;
 * a frame's maxval is the file's MaxSampleValue, or 65535 without one. Files are written
 * uncompressed, with the frame's maxval as MaxSampleValue.
 */
final class Tiff {
    private static final int FULL_SCALE = 65535;

    private Tiff() {}

    /** Whether a file of this name is read and written as TIFF: it ends in .tif or .tiff, in any case. */
    static boolean named(Path path) {
        Path name = path.getFileName();
        String text = name == null ? "" : name.toString().toLowerCase(java.util.Locale.ROOT);
        return text.endsWith(".tif") || text.endsWith(".tiff");
    }

    static Frame read(Path path) throws CliException {
        if (Files.isDirectory(path)) {
            throw CliException.failed(path + ": cannot read: it is a folder");
        }
        try (ImageInputStream in = new FileImageInputStream(path.toFile())) {
            ImageReader reader = tiffReader(path, in);
            try {
                reader.setInput(in, false, false);
                int pages = reader.getNumImages(true);
                if (pages != 1) {
                    throw malformed(path, pages == 0 ? "it holds no image" : "it holds " + pages
                            + " pages; a frame is one page");
                }
                ImageTypeSpecifier type = reader.getRawImageType(0);
                if (type == null) {
                    throw malformed(path, "its sample layout is one that the reader cannot decode");
                }
                requireGrey16(path, type.getSampleModel());
                int maxval = maxSampleValue(reader.getImageMetadata(0));
                return frame(path, reader.read(0).getRaster(), maxval);
            } finally {
                reader.dispose();
            }
        } catch (IOException | RuntimeException e) {
            // ImageIO reports a damaged file as an IIOException or, from inside a decoder, as an
            // unchecked exception; either way the file cannot be read.
            throw CliException.failed(path + ": cannot read: " + reason(path, e));
        }
    }

    private static ImageReader tiffReader(Path path, ImageInputStream in) throws IOException, CliException {
        Iterator<ImageReader> readers = ImageIO.getImageReaders(in);
        while (readers.hasNext()) {
            ImageReader reader = readers.next();
            if (reader.getFormatName().equalsIgnoreCase("tif") || reader.getFormatName().equalsIgnoreCase("tiff")) {
                return reader;
            }
            reader.dispose();
        }
        byte[] start = new byte[4];
        in.seek(0);
        int got = in.read(start);
        throw malformed(path, got < 4 ? "the file is shorter than a TIFF header"
                : "it does not start with a TIFF header ('II*' or 'MM*')");
    }

    private static void requireGrey16(Path path, SampleModel model) throws CliException {
        int bands = model.getNumBands();
        int bits = model.getSampleSize(0);
        if (bands != 1) {
            throw unsupported(path, bands + " samples a pixel (" + (bands >= 3 ? "colour" : "grey and alpha")
                    + "); a mosaic frame has one");
        }
        if (model.getDataType() == DataBuffer.TYPE_SHORT) {
            throw unsupported(path, "signed 16-bit samples; a mosaic frame has unsigned ones");
        }
        if (model.getDataType() != DataBuffer.TYPE_USHORT || bits != 16) {
            String what = model.getDataType() == DataBuffer.TYPE_FLOAT ? "floating-point samples"
                    : bits + "-bit samples";
            throw unsupported(path, what + "; a mosaic frame has 16-bit ones");
        }
    }

    private static int maxSampleValue(IIOMetadata metadata) throws IOException {
        TIFFField field = TIFFDirectory.createFromMetadata(metadata)
                .getTIFFField(BaselineTIFFTagSet.TAG_MAX_SAMPLE_VALUE);
        if (field == null || field.getCount() < 1) {
            return FULL_SCALE;
        }
        int value = field.getAsInt(0);
        return value >= 1 && value <= FULL_SCALE ? value : FULL_SCALE;
    }

    private static Frame frame(Path path, Raster raster, int maxval) throws CliException {
        long count = (long) raster.getWidth() * raster.getHeight();
        if (count > Pgm.MAX_SAMPLES) {
            throw CliException.failed(path + ": frame " + raster.getWidth() + " x " + raster.getHeight()
                    + " is too large (more than " + Pgm.MAX_SAMPLES + " samples)");
        }
        short[] samples = (short[]) raster.getDataElements(raster.getMinX(), raster.getMinY(), raster.getWidth(),
                raster.getHeight(), new short[(int) count]);
        int largest = 0;
        for (short sample : samples) {
            largest = Math.max(largest, sample & 0xFFFF);
        }
        // MaxSampleValue is advice to viewers, not a bound that writers keep: a sample above it
        // raises the frame's maxval rather than failing the file.
        return new Frame(raster.getWidth(), raster.getHeight(), Math.max(maxval, largest), samples);
    }

    static void write(Path path, Frame frame) throws CliException {
        AtomicFile.write(path, out -> write(out, frame));
    }

    static void write(OutputStream out, Frame frame) throws IOException {
        BufferedImage image = new BufferedImage(frame.width, frame.height, BufferedImage.TYPE_USHORT_GRAY);
        WritableRaster raster = image.getRaster();
        raster.setDataElements(0, 0, frame.width, frame.height, frame.samples);
        ImageWriter writer = ImageIO.getImageWritersByFormatName("tiff").next();
        try (ImageOutputStream stream = new MemoryCacheImageOutputStream(new Unclosed(out))) {
            writer.setOutput(stream);
            ImageWriteParam param = writer.getDefaultWriteParam();
            IIOMetadata defaults = writer.getDefaultImageMetadata(new ImageTypeSpecifier(image), param);
            TIFFDirectory directory = TIFFDirectory.createFromMetadata(defaults);
            TIFFTag tag = BaselineTIFFTagSet.getInstance().getTag(BaselineTIFFTagSet.TAG_MAX_SAMPLE_VALUE);
            directory.addTIFFField(new TIFFField(tag, TIFFTag.TIFF_SHORT, 1, new char[] {(char) frame.maxval}));
            writer.write(null, new IIOImage(image, null, directory.getAsMetadata()), param);
        } finally {
            writer.dispose();
        }
    }

    private static CliException malformed(Path path, String what) {
        return CliException.failed(path + ": not a TIFF file: " + what);
    }

    private static CliException unsupported(Path path, String what) {
        return CliException.failed(path + ": not a 16-bit greyscale TIFF: it has " + what);
    }

    private static String reason(Path path, Exception e) {
        if (e instanceof java.io.FileNotFoundException) {
            return !Files.exists(path) ? "no such file or folder" : "permission denied";
        }
        if (e instanceof IOException && !(e instanceof javax.imageio.IIOException)) {
            return AtomicFile.describe((IOException) e);
        }
        Throwable cause = e;
        while (cause.getCause() != null && cause.getMessage() == null) {
            cause = cause.getCause();
        }
        String message = cause.getMessage() != null ? cause.getMessage() : cause.getClass().getSimpleName();
        return "damaged or truncated TIFF (" + message + ")";
    }

    /** Keeps ImageIO from closing the stream that AtomicFile owns. */
    private static final class Unclosed extends java.io.FilterOutputStream {
        Unclosed(OutputStream out) {
            super(out);
        }

        @Override
        public void write(byte[] bytes, int offset, int length) throws IOException {
            out.write(bytes, offset, length);
        }

        @Override
        public void close() throws IOException {
            flush();
        }
    }
}
