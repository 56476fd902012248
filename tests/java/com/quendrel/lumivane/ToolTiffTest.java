package com.quendrel.lumivane;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import javax.imageio.IIOImage;
import javax.imageio.ImageIO;
import javax.imageio.ImageReader;
import javax.imageio.ImageWriteParam;
import javax.imageio.ImageWriter;
import javax.imageio.stream.FileImageInputStream;
import javax.imageio.stream.FileImageOutputStream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/** The tool's TIFF frames: what it reads in either byte order and compression, what it writes, what it refuses. */
class ToolTiffTest {
    private static final int WIDTH = 37;
    private static final int HEIGHT = 23;

    @TempDir
    Path folder;

    /** A one-page greyscale TIFF, uncompressed, in one strip, written field by field. */
    static byte[] tiff(ByteOrder order, int bits, int width, int height, short[] samples, Integer maxSampleValue) {
        int entries = maxSampleValue != null ? 10 : 9;
        int dataOffset = 8 + 2 + entries * 12 + 4;
        int dataBytes = width * height * bits / 8;
        ByteBuffer out = ByteBuffer.allocate(dataOffset + dataBytes).order(order);
        out.put(order == ByteOrder.LITTLE_ENDIAN ? new byte[] {'I', 'I'} : new byte[] {'M', 'M'});
        out.putShort((short) 42).putInt(8).putShort((short) entries);
        entry(out, 256, 4, width);
        entry(out, 257, 4, height);
        entry(out, 258, 3, bits);
        entry(out, 259, 3, 1);
        entry(out, 262, 3, 1);
        entry(out, 273, 4, dataOffset);
        entry(out, 277, 3, 1);
        entry(out, 278, 4, height);
        entry(out, 279, 4, dataBytes);
        if (maxSampleValue != null) {
            entry(out, 281, 3, maxSampleValue);
        }
        out.putInt(0);
        for (short sample : samples) {
            if (bits == 16) {
                out.putShort(sample);
            } else {
                out.put((byte) sample);
            }
        }
        return out.array();
    }

    private static void entry(ByteBuffer out, int tag, int type, int value) {
        out.putShort((short) tag).putShort((short) type).putInt(1);
        if (type == 3) {
            out.putShort((short) value).putShort((short) 0);
        } else {
            out.putInt(value);
        }
    }

    /** Pages written by ImageIO, with the compression named, or none. */
    static Path imageIo(Path path, String compression, BufferedImage... pages) throws IOException {
        ImageWriter writer = ImageIO.getImageWritersByFormatName("tiff").next();
        try (FileImageOutputStream out = new FileImageOutputStream(path.toFile())) {
            writer.setOutput(out);
            ImageWriteParam param = writer.getDefaultWriteParam();
            if (compression != null) {
                param.setCompressionMode(ImageWriteParam.MODE_EXPLICIT);
                param.setCompressionType(compression);
            }
            writer.prepareWriteSequence(null);
            for (BufferedImage page : pages) {
                writer.writeToSequence(new IIOImage(page, null, null), param);
            }
            writer.endWriteSequence();
        } finally {
            writer.dispose();
        }
        return path;
    }

    static BufferedImage grey16(short[] samples) {
        BufferedImage image = new BufferedImage(WIDTH, HEIGHT, BufferedImage.TYPE_USHORT_GRAY);
        image.getRaster().setDataElements(0, 0, WIDTH, HEIGHT, samples);
        return image;
    }

    static short[] readTiff(Path path) throws IOException {
        ImageReader reader = ImageIO.getImageReadersByFormatName("tiff").next();
        try (FileImageInputStream in = new FileImageInputStream(path.toFile())) {
            reader.setInput(in);
            assertEquals(1, reader.getNumImages(true));
            BufferedImage image = reader.read(0);
            return (short[]) image.getRaster().getDataElements(0, 0, image.getWidth(), image.getHeight(),
                    new short[image.getWidth() * image.getHeight()]);
        } finally {
            reader.dispose();
        }
    }

    private static short[] blurred(short[] samples) {
        short[] expected = new short[samples.length];
        LmvNativeMethods.nativeBoxBlur(samples.clone(), expected, WIDTH, HEIGHT, 5, 5, 0, 0, WIDTH, HEIGHT, 3, 1);
        return expected;
    }

    @ParameterizedTest
    @ValueSource(strings = {"little-endian", "big-endian", "LZW", "Deflate", "PackBits"})
    void readsEitherByteOrderAndCompressedFiles(String form) throws Exception {
        short[] samples = ToolFiles.frame(WIDTH, HEIGHT, 65535, 3);
        Path in = folder.resolve("in.tiff");
        if (form.endsWith("endian")) {
            ByteOrder order = form.equals("little-endian") ? ByteOrder.LITTLE_ENDIAN : ByteOrder.BIG_ENDIAN;
            Files.write(in, tiff(order, 16, WIDTH, HEIGHT, samples, null));
        } else {
            imageIo(in, form, grey16(samples));
        }
        Path out = folder.resolve("out.pgm");
        ToolFiles.run("blur", in.toString(), out.toString()).assertSucceeded();
        ToolFiles.Pgm result = ToolFiles.read(out);
        assertArrayEquals(blurred(samples), result.samples);
        assertEquals(65535, result.maxval, "without MaxSampleValue, the full 16-bit range");
    }

    @Test
    void writesTiffForATiffNameAndKeepsTheMaxval() throws Exception {
        short[] samples = ToolFiles.frame(WIDTH, HEIGHT, 4095, 4);
        Path in = ToolFiles.write(folder.resolve("in.pgm"), WIDTH, HEIGHT, 4095, samples);
        Path tif = folder.resolve("out.TIF");
        ToolFiles.run("blur", in.toString(), tif.toString()).assertSucceeded();
        assertArrayEquals(blurred(samples), readTiff(tif));
        // Back to PGM through a box of one sample, which copies: the maxval travels as MaxSampleValue.
        Path back = folder.resolve("back.pgm");
        ToolFiles.run("blur", tif.toString(), back.toString(), "--kernel", "1x1").assertSucceeded();
        ToolFiles.Pgm result = ToolFiles.read(back);
        assertEquals(4095, result.maxval);
        assertArrayEquals(blurred(samples), result.samples);
    }

    /** Every command gives from a TIFF exactly what it gives from the same frame in a PGM file. */
    @Test
    void everyCommandReadsTiffAsPgm() throws Exception {
        short[] samples = ToolFiles.frame(WIDTH, HEIGHT, 65535, 5);
        short[] other = ToolFiles.frame(WIDTH, HEIGHT, 65535, 6);
        Path pgm = ToolFiles.write(folder.resolve("in.pgm"), WIDTH, HEIGHT, 65535, samples);
        Path guidePgm = ToolFiles.write(folder.resolve("guide.pgm"), WIDTH, HEIGHT, 65535, other);
        Path tif = Files.write(folder.resolve("in.tif"), tiff(ByteOrder.LITTLE_ENDIAN, 16, WIDTH, HEIGHT, samples, null));
        Path guideTif = Files.write(folder.resolve("guide.tif"),
                tiff(ByteOrder.BIG_ENDIAN, 16, WIDTH, HEIGHT, other, null));
        for (String command : List.of("denoise", "diffuse")) {
            Path fromPgm = folder.resolve(command + "-pgm.pgm");
            Path fromTif = folder.resolve(command + "-tif.pgm");
            ToolFiles.run(command, pgm.toString(), fromPgm.toString(), "--guide", guidePgm.toString()).assertSucceeded();
            ToolFiles.run(command, tif.toString(), fromTif.toString(), "--guide", guideTif.toString()).assertSucceeded();
            assertArrayEquals(Files.readAllBytes(fromPgm), Files.readAllBytes(fromTif), command);
        }
        ToolFiles.Run fromPgm = ToolFiles.run("align", pgm.toString(), guidePgm.toString(), "--radius", "4");
        ToolFiles.Run fromTif = ToolFiles.run("align", tif.toString(), guideTif.toString(), "--radius", "4");
        assertEquals(fromPgm.assertSucceeded().out, fromTif.assertSucceeded().out);
    }

    @Test
    void refusesWhatIsNoOnePage16BitGreyscaleTiff() throws Exception {
        short[] samples = ToolFiles.frame(WIDTH, HEIGHT, 255, 7);
        byte[] good = tiff(ByteOrder.LITTLE_ENDIAN, 16, WIDTH, HEIGHT, samples, null);
        Files.write(folder.resolve("eight.tif"), tiff(ByteOrder.BIG_ENDIAN, 8, WIDTH, HEIGHT, samples, null));
        imageIo(folder.resolve("rgb.tif"), null, new BufferedImage(WIDTH, HEIGHT, BufferedImage.TYPE_INT_RGB));
        imageIo(folder.resolve("pages.tif"), null, grey16(samples), grey16(samples));
        Files.write(folder.resolve("truncated.tif"), Arrays.copyOf(good, good.length - 100));
        Files.write(folder.resolve("header.tif"), Arrays.copyOf(good, 30));
        Files.write(folder.resolve("pgm.tif"), Files.readAllBytes(
                ToolFiles.write(folder.resolve("frame.pgm"), WIDTH, HEIGHT, 65535, samples)));
        Files.write(folder.resolve("empty.tiff"), new byte[0]);
        Map<String, String> reasons = Map.of(
                "eight.tif", "8-bit samples",
                "rgb.tif", "3 samples a pixel (colour)",
                "pages.tif", "2 pages",
                "truncated.tif", "damaged or truncated",
                "header.tif", "damaged or truncated",
                "pgm.tif", "does not start with a TIFF header",
                "empty.tiff", "shorter than a TIFF header");
        Map<String, byte[]> before = ToolFiles.snapshot(folder);
        for (Map.Entry<String, String> bad : reasons.entrySet()) {
            Path in = folder.resolve(bad.getKey());
            List<List<String>> commands = new ArrayList<>();
            commands.add(List.of("blur", in.toString(), folder.resolve("out.tif").toString()));
            commands.add(List.of("denoise", folder.resolve("frame.pgm").toString(), folder.resolve("out.pgm").toString(),
                    "--guide", in.toString()));
            commands.add(List.of("align", in.toString(), folder.resolve("frame.pgm").toString()));
            for (List<String> args : commands) {
                ToolFiles.Run run = ToolFiles.run(args);
                assertEquals(1, run.status, run.toString());
                assertTrue(run.err.startsWith("lmv: " + in) && run.err.contains(bad.getValue())
                        && run.err.indexOf('\n') == run.err.length() - 1, run.err);
                assertEquals("", run.out);
            }
        }
        assertEquals(before.keySet(), ToolFiles.snapshot(folder).keySet(), "nothing written");
    }
}
