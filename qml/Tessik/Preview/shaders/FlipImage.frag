// The preview's picture, mirrored left to right. The opacity is left out on
// purpose: the preview is always drawn opaque.
#version 440

layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
};

layout(binding = 1) uniform sampler2D source;

void main()
{
    fragColor = texture(source, vec2(1.0 - qt_TexCoord0.x, qt_TexCoord0.y));
}
