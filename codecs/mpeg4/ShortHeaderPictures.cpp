#include "codecs/mpeg4/Mpeg4Macroblocks.h"
#include "codecs/mpeg4/Mpeg4Reconstruction.h"
#include "codecs/mpeg4/Mpeg4Texture.h"
#include "codecs/mpeg4/ShortHeaders.h"

#include <cstring>

// The macroblock loops of H.263 baseline pictures, also behind the FLV1 picture header.

namespace quellar {

namespace {

constexpr int32_t kPictureFailed = -5;

// A start code follows: the picture's data ends here.
bool AtStartCode(Mpeg4BitReader& reader)
{
    // The reader gives zero bits past its end, so exhausted data counts as the end of the picture
    // too.
    return reader.Peek(16) == 0;
}

void SkipStuffing(Mpeg4BitReader& reader, int bits)
{
    // The stuffing code is a single 1 after bits - 1 zeros. Zero bits past the end do not match
    // it, so the loop stops there.
    while (reader.Peek(bits) == 1)
        reader.Skip(bits);
}

void ClearRecord(Mpeg4MacroblockRecord& record, int32_t type, bool notCoded)
{
    // Skipped and intra macroblocks stay available with zero vectors, so they take part in a
    // neighbour's median as 0 instead of dropping out of it.
    std::memset(record.vectors, 0, sizeof(record.vectors));
    record.available = 1;
    record.type = uint8_t(type);
    record.notCoded = notCoded ? 1 : 0;
}

int32_t ReadIntraMacroblockCode(Mpeg4DecoderCore& core, int32_t& type, int32_t& cbpc)
{
    // Stuffing may be repeated before a macroblock; the values of the last code read are the ones
    // returned.
    do {
        if (ReadIntraMcbpc(core, type, cbpc) != 0)
            return kPictureFailed;
    } while (type == MacroblockStuffing);
    return 0;
}

int32_t DecodeIntraMacroblock(Mpeg4DecoderCore& core, int32_t index, int32_t type, int32_t cbpc, int32_t cbpy,
    int32_t quantiser)
{
    const int32_t mbw = core.tables.mbWidth;
    const MacroblockPlace place = PlaceOf(core.picture.sets[FrameSetA], index % mbw, index / mbw);
    ClearRecord(core.tables.records[index], type, false);
    // The luma pattern fills bits 5 to 2 and chroma bits 1 and 0, matching the 5 - block
    // numbering. cbpy 9 with cbpc 2 gives 38, binary 100110: blocks 0, 3 and 4 are coded.
    if (DecodeH263IntraMacroblock(core, uint32_t(cbpy) << 2 | uint32_t(cbpc), quantiser, place.blocks,
            place.pitches)
        != 0)
        return kPictureFailed;
    ReportMacroblock(core, index, Mpeg4MacroblockClass::Intra, false, quantiser);
    return 0;
}

// One macroblock of a P picture. ended is set when stuffing runs into a start code.
int32_t DecodePMacroblock(Mpeg4DecoderCore& core, int32_t index, bool gobRow, int32_t& quantiser, bool& ended,
    SkippedRun& skipped)
{
    const int32_t mbw = core.tables.mbWidth;
    const int32_t mbx = index % mbw;
    const int32_t mby = index / mbw;
    Mpeg4BitReader& reader = core.reader;
    Mpeg4MacroblockRecord& record = core.tables.records[index];
    Mpeg4FrameSet* sets = core.picture.sets;
    int32_t type = 0;
    int32_t cbpc = 0;
    // In P pictures a stuffing code has its own COD bit in front, so another round starts by
    // reading COD again.
    for (;;) {
        if (reader.ReadBit() != 0) { // COD: skipped
            ClearRecord(record, MacroblockInter, true);
            skipped.Add(mbx, mby);
            ReportMacroblock(core, index, Mpeg4MacroblockClass::Skipped, false, quantiser);
            return 0;
        }
        if (reader.Peek(9) == 0 || ReadInterMcbpc(core, type, cbpc) != 0)
            return kPictureFailed;
        if (type != MacroblockStuffing)
            break;
        // Without this test the zeros of the start code would be read as COD 0 and an invalid
        // code, and a regular end would be reported as a failure.
        if (AtStartCode(reader)) {
            ended = true;
            return 0;
        }
    }
    // Relies on the numbering of the types: the intra ones have to sit at or above
    // MacroblockIntra. Stuffing has been dealt with by now.
    const bool intra = type >= MacroblockIntra;
    int32_t cbpy = ReadCbpy(core);
    if (cbpy < 0)
        return kPictureFailed;
    // Inter macroblocks use the CBPY codes with inverted meaning: a table value of 4 (0100) stands
    // for 11 (1011).
    if (!intra)
        cbpy = 15 - cbpy;
    // The two step bits lie between CBPY and the vectors, so they must be read here. quantiser is
    // the caller's variable, and the change lasts for the following macroblocks.
    if (type == MacroblockInterQuant || type == MacroblockIntraQuant)
        quantiser = ClampQuantiser(quantiser + kDquantSteps[reader.Read(2)]);
    if (intra)
        return DecodeIntraMacroblock(core, index, type, cbpc, cbpy, quantiser);

    record.available = 1;
    record.type = uint8_t(type);
    record.notCoded = 0;
    PredictionVectors vectors;
    if (type == MacroblockInter4v) {
        // Short-header vectors have no fcode of their own; 1 gives the range -32 to 31.
        if (DecodeFourMotionVectors(core, record, mbx, mby, true, 1) != 0)
            return kPictureFailed;
        Mpeg4Vector four[4];
        for (int b = 0; b < 4; ++b)
            four[b] = { record.vectors[b][0], record.vectors[b][1] };
        vectors = FourVectorPrediction(core, mbx, mby, four);
    } else {
        // In a row opened by a GOB header a single vector is predicted from the left alone, which
        // keeps it independent of the row above.
        if (gobRow)
            PredictH263MotionVector(core, record, mbx, mby);
        else
            PredictMotionVector(core, record, mbx, mby, true);
        Mpeg4Vector v { record.vectors[0][0], record.vectors[0][1] };
        if (DecodeMotionVector(core, v, 1) != 0)
            return kPictureFailed;
        // Neighbours read different slots, block 1 from the right and blocks 2 and 3 from below,
        // so a single vector has to fill all four.
        for (auto& slot : record.vectors) {
            slot[0] = int16_t(v.x);
            slot[1] = int16_t(v.y);
        }
        vectors = OneVectorPrediction(core, mbx, mby, v);
    }
    ReconstructInterMacroblock(core, mbx, mby, uint32_t(cbpy) << 2 | uint32_t(cbpc), quantiser, sets[FrameSetB],
        vectors, 0, nullptr, nullptr);
    ReportMacroblock(core, index, Mpeg4MacroblockClass::Forward, type == MacroblockInter4v, quantiser);
    return 0;
}

} // namespace

int32_t DecodeH263IPicture(Mpeg4DecoderCore& core)
{
    Mpeg4MacroblockTables& tables = core.tables;
    // Zeroed records are also unavailable, so nothing of an earlier picture remains in those an
    // early end leaves undecoded.
    std::memset(tables.records, 0, size_t(tables.mbCount) * sizeof(Mpeg4MacroblockRecord));
    Mpeg4BitReader& reader = core.reader;
    int32_t quantiser = ClampQuantiser(core.stream.vopQuant);
    int32_t type = 0;
    int32_t cbpc = 0;
    // The type code of a macroblock is read one step ahead, the first here and the others at the
    // end of the loop body, because a GOB header or start code may come before it.
    if (ReadIntraMacroblockCode(core, type, cbpc) != 0)
        return kPictureFailed;
    for (int32_t index = 0; index < tables.mbCount; ++index) {
        const int32_t cbpy = ReadCbpy(core);
        if (cbpy < 0)
            return kPictureFailed;
        if (type == MacroblockIntraQuant)
            quantiser = ClampQuantiser(quantiser + kDquantSteps[reader.Read(2)]);
        if (DecodeIntraMacroblock(core, index, type, cbpc, cbpy, quantiser) != 0)
            return kPictureFailed;
        // Leaves before looking for another header or type code, since only stuffing may follow
        // the last macroblock.
        if (index + 1 == tables.mbCount)
            break;
        // The GOB header is tried before the start code test because it begins with sixteen zero
        // bits itself and would otherwise end the picture. A negative result means there is none,
        // and the quantiser carries over.
        if ((index + 1) % tables.mbWidth == 0) {
            const int32_t gobQuantiser = ReadGobHeader(core.stream, reader);
            if (gobQuantiser >= 0)
                quantiser = ClampQuantiser(gobQuantiser);
        }
        // A start code ends the picture early; what was not decoded stays as it was.
        if (AtStartCode(reader))
            return 0;
        if (ReadIntraMacroblockCode(core, type, cbpc) != 0)
            return kPictureFailed;
    }
    SkipStuffing(reader, 9);
    return 0;
}

int32_t DecodeH263PPicture(Mpeg4DecoderCore& core)
{
    Mpeg4MacroblockTables& tables = core.tables;
    Mpeg4BitReader& reader = core.reader;
    int32_t quantiser = ClampQuantiser(core.stream.vopQuant);
    bool gobRow = false;
    SkippedRun skipped(core.picture.sets[FrameSetB], core.picture.sets[FrameSetA]);
    for (int32_t index = 0; index < tables.mbCount; ++index) {
        // A start code here skips the decoding call; the same flag is set by that call when the
        // code follows stuffing.
        bool ended = AtStartCode(reader);
        if (!ended && DecodePMacroblock(core, index, gobRow, quantiser, ended, skipped) != 0) {
            // The rest is concealed so that the picture stays whole as a reference.
            ConcealRange(core, index, tables.mbCount - index, false);
            return kPictureFailed;
        }
        // The macroblock at index has not been decoded in either case, so concealment starts with
        // it: an end at 90 of 99 covers 9 macroblocks. This is a regular end and returns 0.
        if (ended) {
            ConcealRange(core, index, tables.mbCount - index, false);
            return 0;
        }
        if ((index + 1) % tables.mbWidth == 0 && index + 1 < tables.mbCount) {
            const int32_t gobQuantiser = ReadGobHeader(core.stream, reader);
            // Holds for the whole coming row and is decided anew at the next row start.
            gobRow = gobQuantiser >= 0;
            if (gobRow)
                quantiser = ClampQuantiser(gobQuantiser);
        }
    }
    SkipStuffing(reader, 10);
    return 0;
}

} // namespace quellar
