/*
 * Pins the virtual-table position of the media interfaces' member functions. A test lists entries
 * made of a label, a member pointer and an expected number, and hands them to ExpectSlots. The
 * tests here create no media object and call no media operation, so a failing entry points to a
 * changed declaration rather than to changed behaviour. Numbers belong to one interface at a time:
 * CopyMediaType is 39 in MediaOpsInterface and 5 in DSTypeConstructorInterface. The tests share no
 * state and can run in any order.
 */
#include "media/events/MediaEventInterfaces.h"
#include "media/stage/MediaStageInterfaces.h"
#include "media/types/MediaOpsInterface.h"
#include "tests/support/VirtualSlot.h"

#include <gtest/gtest.h>

using namespace quellar;
using namespace quellar::testing;

// Other subsystems and plug-ins call these operations by slot number.

TEST(MediaSlots, MediaOperations)
{
    using O = MediaOpsInterface;
    // The numbers run from 2 to 50 without a gap, so a new virtual function leaves them intact
    // only when it is declared after FillPicture. One inserted just before CountBits would move
    // CountBits from 3 to 4 and shift those behind it as well. Swapping two declarations breaks
    // two entries, even when their signatures are alike.
    ExpectSlots({Slot("CompleteAudioFormat", &O::CompleteAudioFormat, 2), Slot("CountBits", &O::CountBits, 3),
        Slot("AudioFormatToWave", &O::AudioFormatToWave, 4), Slot("PictureToBitmapHeader", &O::PictureToBitmapHeader, 5),
        Slot("PixelWidthFromStride", &O::PixelWidthFromStride, 6), Slot("StrideFromWidth", &O::StrideFromWidth, 7),
        Slot("PictureFromBitmapHeader", &O::PictureFromBitmapHeader, 8),
        Slot("PictureFromVideoFormat", &O::PictureFromVideoFormat, 9),
        Slot("VideoFormatFromPicture", &O::VideoFormatFromPicture, 10), Slot("FillPlanes", &O::FillPlanes, 11),
        Slot("FillPictureSimple", &O::FillPictureSimple, 12), Slot("BuildBitmapHeader", &O::BuildBitmapHeader, 13),
        Slot("BuildVideoFormat", &O::BuildVideoFormat, 14), Slot("GetOrientation", &O::GetOrientation, 15),
        Slot("SetOrientation", &O::SetOrientation, 16), Slot("ParseWaveFormat", &O::ParseWaveFormat, 17),
        Slot("CompareFormats", &O::CompareFormats, 18), Slot("GetPictureGeometry", &O::GetPictureGeometry, 19),
        Slot("FitVideoRect", &O::FitVideoRect, 20), Slot("ConnectWithType", &O::ConnectWithType, 21),
        Slot("ConnectWithOfferedTypes", &O::ConnectWithOfferedTypes, 22), Slot("ConnectStages", &O::ConnectStages, 23),
        Slot("GetOutputPath", &O::GetOutputPath, 24), Slot("GetSampleBufferSize", &O::GetSampleBufferSize, 25),
        Slot("GetBitRate", &O::GetBitRate, 26), Slot("GetFrameRate", &O::GetFrameRate, 27),
        Slot("GetSubtypeObject", &O::GetSubtypeObject, 28), Slot("ClassifyType", &O::ClassifyType, 29),
        Slot("GetTypeGuids", &O::GetTypeGuids, 30), Slot("AlignPoints", &O::AlignPoints, 31),
        Slot("AlignRect", &O::AlignRect, 32), Slot("UpperFourCC", &O::UpperFourCC, 33),
        Slot("FourCCToGuid", &O::FourCCToGuid, 34), Slot("GuidToFourCC", &O::GuidToFourCC, 35),
        Slot("CreateMediaTypeRecord", &O::CreateMediaTypeRecord, 36), Slot("DeleteMediaType", &O::DeleteMediaType, 37),
        Slot("FreeMediaType", &O::FreeMediaType, 38), Slot("CopyMediaType", &O::CopyMediaType, 39),
        Slot("GetBitmapHeader", &O::GetBitmapHeader, 40), Slot("GetVideoFormatRecord", &O::GetVideoFormatRecord, 41),
        Slot("VideoFormatRecordOf", &O::VideoFormatRecordOf, 42), Slot("GetWaveFormat", &O::GetWaveFormat, 43),
        Slot("CompareMediaTypes", &O::CompareMediaTypes, 44), Slot("Describe", &O::Describe, 45),
        Slot("SerializeMediaType", &O::SerializeMediaType, 46), Slot("DeserializeMediaType", &O::DeserializeMediaType, 47),
        Slot("CheckRenderFlags", &O::CheckRenderFlags, 48), Slot("WithRates", &O::WithRates, 49),
        Slot("FillPicture", &O::FillPicture, 50)});
}

// Covers two constructor interfaces and the views that type objects are read through. MediaFixture
// calls CopyMediaType and NewVideoTypeFromHeader by name and would go on working after a
// reordering once rebuilt; callers that go by number would not, so the numbers need a check of
// their own.
TEST(MediaSlots, TypeConstructorsAndTypeViews)
{
    using D = DSTypeConstructorInterface;
    // Numbers 2 to 12 are in use without a gap, so there is no free place between two entries for
    // a further constructor.
    ExpectSlots({Slot("ToMediaType", &D::ToMediaType, 2), Slot("FromVideoFormat", &D::FromVideoFormat, 3),
        Slot("FromAudioFormat", &D::FromAudioFormat, 4), Slot("CopyMediaType", &D::CopyMediaType, 5),
        Slot("NewAudioType", &D::NewAudioType, 6), Slot("NewVideoTypeFromHeader", &D::NewVideoTypeFromHeader, 7),
        Slot("NewVideoType", &D::NewVideoType, 8), Slot("NewTextType", &D::NewTextType, 9),
        Slot("NewDataStreamType", &D::NewDataStreamType, 10), Slot("NewSideStreamType", &D::NewSideStreamType, 11),
        Slot("NewSideVideoType", &D::NewSideVideoType, 12)});
    using C = MediaTypeConstructorInterface;
    // Counting starts again for this interface: 2 is GetVideoFormat here but ToMediaType in the
    // table above. A slot number means nothing without the interface it is used on.
    ExpectSlots({Slot("GetVideoFormat", &C::GetVideoFormat, 2), Slot("GetAudioFormat", &C::GetAudioFormat, 3),
        Slot("GetFormat", &C::GetFormat, 4), Slot("NewVideoFormat", &C::NewVideoFormat, 5),
        Slot("NewAudioFormat", &C::NewAudioFormat, 6)});
    using T = MediaTypeInterface;
    // The label GetSelf stands for ToMediaType, so a failure under that label concerns
    // ToMediaType. The table mixes three interfaces, and 2 and 3 occur once for each of them; the
    // prefixes "video" and "audio" tell the repeated names apart.
    ExpectSlots({Slot("GetSelf", &T::ToMediaType, 2), Slot("GetRecord", &T::GetRecord, 3),
        Slot("GetMajorType", &T::GetMajorType, 4), Slot("GetSubType", &T::GetSubType, 5),
        Slot("GetFormatType", &T::GetFormatType, 6), Slot("IsAudio", &T::IsAudio, 7), Slot("IsVideo", &T::IsVideo, 8),
        Slot("video ToMediaType", &VideoFormatInterface::ToMediaType, 2),
        Slot("video GetRecord", &VideoFormatInterface::GetRecord, 3),
        Slot("audio ToMediaType", &AudioFormatInterface::ToMediaType, 2),
        Slot("audio GetRecord", &AudioFormatInterface::GetRecord, 3)});
}

// Covers the event factory and the views an event is read through. The overlay tests depend on one
// of these numbers too: their CountingListener asks an event for interface 438, the label of
// OverlayRectChanged here.
TEST(MediaSlots, EventFactoryAndEventViews)
{
    using F = MediaEventFactoryInterface;
    // The labels are event numbers, which neither equal the slots nor follow their order: 438 sits
    // in slot 8, 440 in 9 and 439 in 10. Sorting the declarations by event number would therefore
    // renumber them. The slots themselves run from 2 to 32 without a gap.
    ExpectSlots({Slot("426", &F::StreamHandlerEnded, 2), Slot("427", &F::BufferingStarted, 3), Slot("431", &F::Event431, 4),
        Slot("432", &F::Closed, 5), Slot("435", &F::SourceOpened, 6), Slot("1150", &F::Event1150, 7),
        Slot("438", &F::OverlayRectChanged, 8), Slot("440", &F::Event440, 9), Slot("439", &F::ProgressTick, 10),
        Slot("441", &F::CannotOpen, 11), Slot("442", &F::ClosedAtEnd, 12), Slot("443", &F::Event443, 13),
        Slot("447", &F::Event447, 14), Slot("445", &F::SublocationsLoaded, 15),
        Slot("1135", &F::SublocationsLoadedFlagged, 16), Slot("446", &F::Event446, 17), Slot("492", &F::FilesListed, 18),
        Slot("444", &F::Event444, 19), Slot("433", &F::StreamRemoval, 20), Slot("434", &F::Event434, 21),
        Slot("436", &F::Event436, 22), Slot("437", &F::TransitionEnded, 23), Slot("450", &F::Event450, 24),
        Slot("428", &F::BufferingEnded, 25), Slot("494", &F::DataLack, 26), Slot("495", &F::TotalDataLack, 27),
        Slot("429", &F::PlaylistFound, 28), Slot("430", &F::Command, 29), Slot("448", &F::Event448, 30),
        Slot("449", &F::Event449, 31), Slot("545", &F::RenderingStarted, 32)});
    // Slot 5 is GetPayload, GetValue or GetFlag, depending on the interface. A caller that goes by
    // number must first hold the right view, or the same number reaches a different function.
    ExpectSlots({Slot("GetType", &MediaObjectCodeEventInterface::GetType, 2),
        Slot("GetParam", &MediaObjectCodeEventInterface::GetParam, 3),
        Slot("CloneWithParam", &MediaObjectCodeEventInterface::CloneWithParam, 4),
        Slot("GetPayload", &MediaObjectCodeEventInterface::GetPayload, 5),
        Slot("GetCode", &MediaObjectCodeEventInterface::GetCode, 6), Slot("GetValue", &MediaValueEventInterface::GetValue, 5),
        Slot("GetFlag", &MediaFlagEventInterface::GetFlag, 5)});
}

TEST(MediaSlots, StateObjectAndStageViews)
{
    using S = DataLackStateInterface;
    // AddLack1 to AddLack3 follow the digits in their names, at 4 to 6, unlike Request4 and
    // Request2 in the next table.
    ExpectSlots({Slot("SetState", &S::SetState, 2), Slot("GetState", &S::GetState, 3), Slot("AddLack1", &S::AddLack1, 4),
        Slot("AddLack2", &S::AddLack2, 5), Slot("AddLack3", &S::AddLack3, 6), Slot("SetEnded", &S::SetEnded, 7)});
    // Request4 comes before Request2, at 6 and 7, so the digits do not give the order. Slot 6 is
    // also Open in MediaStageInterface, which means that the two interfaces cannot stand in for
    // each other in a call by number.
    ExpectSlots({Slot("SetInputType", &MediaReceiverExInterface::SetInputType, 2),
        Slot("Receive", &MediaReceiverExInterface::Receive, 3), Slot("Flush", &MediaReceiverExInterface::Flush, 4),
        Slot("Disconnect", &MediaReceiverExInterface::Disconnect, 5),
        Slot("Request4", &MediaReceiverExInterface::Request4, 6), Slot("Request2", &MediaReceiverExInterface::Request2, 7),
        Slot("Open", &MediaStageInterface::Open, 6), Slot("ConnectOutput", &MediaOutputConnectInterface::ConnectOutput, 2),
        Slot("GetOutputType", &MediaOutputTypeInterface::GetOutputType, 2),
        Slot("SetOutputType", &MediaOutputTypeInterface::SetOutputType, 3),
        Slot("GetOutputTypes", &MediaOutputTypeInterface::GetOutputTypes, 4),
        Slot("GetPreferredType", &PreferredMediaTypeInterface::GetPreferredType, 2),
        Slot("GetDecodedType", &DirectShowTypeInterface::GetDecodedType, 2),
        Slot("GetRenderFlags", &RenderFlagsInterface::GetRenderFlags, 2),
        Slot("CheckRenderFlags", &RenderFlagsCheckInterface::CheckRenderFlags, 2)});
}
