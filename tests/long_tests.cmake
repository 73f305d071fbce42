# Read by CTest after each test folder's tests are listed: the tests that run longest get a
# COST, so that a run without timings of an earlier one (a fresh clone, as in CI) starts them
# first instead of leaving one of them to run alone at the end. CTest prefers the times of
# earlier runs where it has them; names no longer present are ignored. The seconds are single
# runs of the release configuration on the shared machine, for the order only.
set(orx_long_tests
  aenc.AencExport.EveryExporterChoice=392
  aenc.AacExport.EveryExporterChoice=260
  export.ExportH264.EveryContainerReadsBackAsItsSource=222
  aenc.Mp3Export.EveryExporterChoice=163
  export.ExportH264.RealAndHighDefinitionSourcesReadBackAsTheirSource=132
  mbenc.Headers.FrameRateCodes=127
  mbenc.H264Headers.SettingsCasesReadBackThroughFfmpeg=123
  venc.VencStream.TrailingPicturesOfEveryLength=121
  venc.AccStreams.WorkerCountTable=100
  aenc.Layer3Stream.EveryTableDecodes=87
  venc.VencStream.Hd1080Interlaced=78
  venc.AccEncoder.H264AndMpeg4StreamsDecodeAtEveryWorkerCount=77
  prescan.PrescanEdges.TruncatedAndFlippedFixtures=74
  mbenc.Mpeg4Headers.EveryFrameRateIndex=74
  venc.AccPool.ThousandCyclesLeaveNoThread=71
  venc.VencStream.TreeRows=70
  venc.VencContent.HardPicturesDecodeToTheReconstruction=68
  venc.VencH264.StreamsDecodeAndDescribeThemselves=66
  prescan.PrescanAgainstFfprobe.EveryFixture=66
  mbenc.Mpeg4Headers.FieldsAsTable=64
  mbenc.H264Deblocking.PairEdgeCases=62
  mbenc.H264Deblocking.EdgeStrengthCases=59
  venc.MultiVideoEncoderBandFaults.CloseJoinsTheWorkersBeforeTheBandsClose=58
  mbenc.H264Deblocking.InternalQpsBelowFourLeaveThePictureUnfiltered=58
  venc.SideRoads.EachDecodesAtItsSize=51
  mbenc.H264Headers.FrameRateIndicesGiveTheirTicksAndRates=51
  export.ExportStream.EveryHostPixelFormatGivesTheSameStream=49
  export.ExportH264.ScaledAndEveryHostPixelFormatKeepEveryFrame=48
  venc.VencH264.InterlacedSequencesDecodeAsMacroblockPairs=46
  vscaler.ScalerStream.HdHostFramesTo720x480=45
  gpu-estimator.GpuEstimatorEncode.EveryMsapiFailureLogsItsLineAndTheCpuTakesOver=44
  mbenc.H264Deblocking.RowListenerHearsOnlyOfFinalRows=42
  mbenc.OlderCoresEncode.Mpeg2StreamsDecodeAndStayNearTheRunningClass=40
  aenc.AencStream.SideRoadsDecode=40)
# Where a suite's cases run as one test (under AddressSanitizer), the suite's test gets the sum
# of its listed cases. (CTest reads this once for each test folder, in one scope.)
foreach(suite IN LISTS orx_long_suites)
  unset("orx_suite_cost_${suite}")
endforeach()
set(orx_long_suites)
foreach(entry IN LISTS orx_long_tests)
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 seconds)
  set_tests_properties("${name}" PROPERTIES COST ${seconds})
  string(REGEX REPLACE "\\.[^.]*$" "" suite "${name}")
  if(NOT DEFINED "orx_suite_cost_${suite}")
    list(APPEND orx_long_suites "${suite}")
    set("orx_suite_cost_${suite}" 0)
  endif()
  math(EXPR "orx_suite_cost_${suite}" "${orx_suite_cost_${suite}} + ${seconds}")
endforeach()
foreach(suite IN LISTS orx_long_suites)
  set_tests_properties("${suite}" PROPERTIES COST ${orx_suite_cost_${suite}})
endforeach()
# Suites that are long only under AddressSanitizer (one test a suite there), with their seconds
# under it on the shared machine; a suite already costed from its cases keeps the larger figure.
set(orx_long_sanitizer_suites
  export.ExportStream=108
  gpu-hbl-encode.HblEncode=90
  venc.VencContent=68
  mux.Mp4Faults=65
  dsp.Harness/KernelCheck=61
  export.ExportH264=61
  mux.Mp4EdgeInputs=59
  mbenc.Vc1/Vc1Encodes=55
  mbenc.Table/H264ExactDecoding=55
  mbenc.Mpeg4/Mpeg4Encodes=50
  venc.VencH264=48
  export.ExportHostile=44
  tengine.RealEncode=42
  gpu-estimator.GpuEstimatorEncode=40)
foreach(entry IN LISTS orx_long_sanitizer_suites)
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 suite)
  list(GET pair 1 seconds)
  if(DEFINED "orx_suite_cost_${suite}" AND orx_suite_cost_${suite} GREATER seconds)
    continue()
  endif()
  set_tests_properties("${suite}" PROPERTIES COST ${seconds})
endforeach()
